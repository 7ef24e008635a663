#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_ENGINE_MIXER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_ENGINE_MIXER_H_

// The named mixers of the audio pipeline.
//
// - EngineMixer: the media engine's mixer with its limiter on and an
//   output-rate rule that records every resampled input under the mixer's
//   name and, when given a rate sink, tells it each rate it chose. It serves
//   as a playback mixer, pulled by the transport wrapper, and as the receive
//   mixer of the engine's audio state.
// - AudioCaptureMixerWrapper ("pcm_source_playback_mixer"): a thin mixer
//   that counts and logs its sources and is pulled like a frame provider; as
//   a source of the receive mixer it plays the local tracks' PCM, so the
//   echo canceller hears it as far end too.
//
//   auto mixer = EngineMixer::create("rx_mixer", transport_wrapper, playout_statistic);
//   mixer->addSource(source);            // any thread but the mixing one
//   mixer->mix(2, &frame);               // the mixing thread
//
// Thread: sources change on any thread (the media engine's mixer takes its
// own lock); mix and the pulls run on the audio thread that pulls.

#include <atomic>
#include <memory>
#include <string>

#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer_impl.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_transport_wrapper.h"
#include "sek_sdk/src/engine_adapter/engine/mixer_source_faces.h"
#include "sek_sdk/src/facilities/tools/audio_tools.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// An SDK mixer source in the media engine's mixer-source shape; `source`
// outlives it.
class EngineSourceFace : public webrtc::AudioMixer::Source {
 public:
  explicit EngineSourceFace(IAudioMixerSource* source) : source_(source) {}
  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) override;
  int Ssrc() const override { return source_->Ssrc(); }
  int PreferredSampleRate() const override { return source_->PreferredSampleRate(); }

 private:
  IAudioMixerSource* const source_;
};

class EngineMixer : public IPlaybackMixer {
 public:
  // `rate_sink` and `statistic` may be null; the mixer may outlive the rate
  // sink (an audio state that a call still holds mixes on).
  static std::shared_ptr<EngineMixer> create(
      const std::string& name, const std::shared_ptr<AudioTransportWrapper>& rate_sink,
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
  // The media engine's mixer, for an audio state to mix with.
  ::rtc::scoped_refptr<webrtc::AudioMixer> engineMixer() const { return mixer_; }

 private:
  EngineMixer(std::string name, ::rtc::scoped_refptr<webrtc::AudioMixerImpl> mixer);

  const std::string name_;
  const ::rtc::scoped_refptr<webrtc::AudioMixerImpl> mixer_;
  MixerSourceFaces<IAudioMixerSource, EngineSourceFace> faces_;
};

class AudioCaptureMixerWrapper : public IAudioSourceMixer, public IAudioMixerSource {
 public:
  explicit AudioCaptureMixerWrapper(std::shared_ptr<IPlaybackMixer> mixer);
  ~AudioCaptureMixerWrapper() override;
  AudioCaptureMixerWrapper(const AudioCaptureMixerWrapper&) = delete;
  AudioCaptureMixerWrapper& operator=(const AudioCaptureMixerWrapper&) = delete;

  bool addSource(IAudioMixerSource* source) override;
  void removeSource(IAudioMixerSource* source) override;
  void mix(size_t channels, webrtc::AudioFrame* frame);
  // 1 or 2; anything else keeps the current count.
  void setOutputChannels(uint32_t channels);
  uint32_t outputChannels() const { return channels_.load(); }
  // A new frame mixed with the output channel count.
  std::unique_ptr<webrtc::AudioFrame> pullFrame();
  int sourceCount() const { return sources_.load(); }
  // Plays as a source of `mixer` until this wrapper goes.
  bool playInto(const std::shared_ptr<IPlaybackMixer>& mixer);

  // As a mixer source: muted without sources, else the mix at the asked
  // rate in the output channel count.
  int GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) override;
  int Ssrc() const override { return 0; }
  int PreferredSampleRate() const override { return preferred_rate_.load(); }

 private:
  const std::shared_ptr<IPlaybackMixer> mixer_;
  std::weak_ptr<IPlaybackMixer> played_into_;
  std::atomic<uint32_t> channels_{2};
  std::atomic<int> sources_{0};
  std::atomic<int> preferred_rate_{48000};
  // The pulling thread only.
  webrtc::AudioFrame mixed_;
  webrtc::PushResampler<int16_t> resampler_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_ENGINE_MIXER_H_
