#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_ENGINE_MIXER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_ENGINE_MIXER_H_

// A named mixer of the audio pipeline: the media engine's mixer with its
// limiter on and an output-rate rule that records every resampled input
// under the mixer's name and, when given a rate sink, tells it each rate it
// chose. It serves as a playback mixer, pulled by the transport wrapper.
//
//   auto mixer = EngineMixer::create("rx_mixer", transport_wrapper, playout_statistic);
//   mixer->addSource(source);            // any thread but the mixing one
//   mixer->mix(2, &frame);               // the mixing thread
//
// Threads: sources change on any thread (the media engine's mixer takes its
// own lock); mix runs on the audio thread that pulls.

#include <map>
#include <memory>
#include <string>

#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer_impl.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_transport_wrapper.h"
#include "sek_sdk/src/facilities/tools/audio_tools.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class EngineMixer : public IPlaybackMixer {
 public:
  // `rate_sink` and `statistic` may be null; the rate sink must outlive the
  // mixer.
  static std::shared_ptr<EngineMixer> create(
      const std::string& name, AudioTransportWrapper* rate_sink,
      ::rtc::scoped_refptr<util::ResampleStatistic> statistic);
  ~EngineMixer() override;
  EngineMixer(const EngineMixer&) = delete;
  EngineMixer& operator=(const EngineMixer&) = delete;

  // A source added twice counts once; false when the media engine's mixer
  // refuses it.
  bool addSource(IAudioMixerSource* source) override;
  void removeSource(IAudioMixerSource* source) override;
  void mix(size_t channels, webrtc::AudioFrame* frame) override;

  const std::string& name() const { return name_; }
  size_t sourceCount() const;

 private:
  class SourceFace;

  EngineMixer(std::string name, ::rtc::scoped_refptr<webrtc::AudioMixerImpl> mixer);

  const std::string name_;
  const ::rtc::scoped_refptr<webrtc::AudioMixerImpl> mixer_;
  mutable commons::Mutex mutex_;
  std::map<IAudioMixerSource*, std::unique_ptr<SourceFace>> sources_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_ENGINE_MIXER_H_
