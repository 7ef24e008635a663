#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_MIXER_AUDIO_MIXER_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_MIXER_AUDIO_MIXER_IMPL_H_

// Mixes at most three audible sources, loudest first, fading a source in over
// its first mixed frame, and limits the sum.
//
//   auto mixer = AudioMixerImpl::Create();
//   mixer->AddSource(&receive_stream);
//   mixer->Mix(2, &frame);  // playout thread, every 10 ms
//
// Thread: the playout thread runs Mix, the worker thread AddSource and
// RemoveSource; one lock covers the source list for a whole round.

#include <cstddef>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer.h"
#include "media_engine2/webrtc/modules/audio_mixer/frame_combiner.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

class AudioMixerImpl : public AudioMixer {
 public:
  static constexpr size_t kMaximumAmountOfMixedAudioSources = 3;

  struct SourceStatus {
    SourceStatus(Source* source, bool is_mixed, float gain)
        : audio_source(source), is_mixed(is_mixed), gain(gain) {}
    Source* audio_source = nullptr;
    bool is_mixed = false;
    float gain = 0.0f;
    AudioFrame audio_frame;  // refilled every round
  };

  // The default rate calculator and the limiter on.
  static rtc::scoped_refptr<AudioMixerImpl> Create();
  static rtc::scoped_refptr<AudioMixerImpl> Create(
      std::unique_ptr<OutputRateCalculator> output_rate_calculator, bool use_limiter);

  bool AddSource(Source* source) override;
  // A source that was never added is ignored.
  void RemoveSource(Source* source) override;
  void Mix(size_t number_of_channels, AudioFrame* audio_frame_for_mixing) override;

  // For tests: whether the source was among the mixed ones of the last round.
  bool GetAudioSourceMixabilityStatusForTest(Source* source) const;

 protected:
  AudioMixerImpl(std::unique_ptr<OutputRateCalculator> output_rate_calculator, bool use_limiter);
  ~AudioMixerImpl() override;

 private:
  // Under lock_.
  std::vector<AudioFrame*> GetAudioFromSources();

  mutable rtc::Mutex lock_;
  std::unique_ptr<OutputRateCalculator> output_rate_calculator_;
  int output_frequency_ = 0;
  size_t sample_size_ = 0;
  std::vector<std::unique_ptr<SourceStatus>> audio_source_list_;  // guarded by lock_
  FrameCombiner frame_combiner_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_MIXER_AUDIO_MIXER_IMPL_H_
