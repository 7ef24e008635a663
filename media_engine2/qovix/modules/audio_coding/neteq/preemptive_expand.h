#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_PREEMPTIVE_EXPAND_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_PREEMPTIVE_EXPAND_H_

// Repeats one pitch period of a 30 ms block, after the samples already
// played, when the block is strongly periodic or quiet. Used by NetEqImpl
// under its lock.

#include <cstddef>
#include <cstdint>

#include "media_engine2/qovix/modules/audio_coding/neteq/time_stretch.h"

namespace webrtc {

class PreemptiveExpand : public TimeStretch {
 public:
  PreemptiveExpand(int sample_rate_hz, size_t num_channels, const BackgroundNoise& background_noise,
                   size_t overlap_samples)
      : TimeStretch(sample_rate_hz, num_channels, background_noise),
        overlap_samples_(overlap_samples),
        stretch_tail_(num_channels) {}

  // `old_data_length` samples per channel at the start of `input` were
  // played already and stay unchanged. -1 (input passed through) for a
  // block shorter than 30 ms or with too much old data.
  ReturnCodes Process(const int16_t* input, size_t input_length, size_t old_data_length,
                      AudioMultiVector* output, size_t* length_change_samples);

 protected:
  void SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                     size_t* peak_index) const override;
  ReturnCodes CheckCriteriaAndStretch(const int16_t* input, size_t input_length, size_t peak_index,
                                      int16_t best_correlation, bool active_speech, bool fast_mode,
                                      AudioMultiVector* output) const override;

 private:
  size_t old_data_length_per_channel_ = 0;
  const size_t overlap_samples_;
  // Working vector of the cross-fade, kept so that stretching allocates
  // nothing once it has reached its size.
  mutable AudioMultiVector stretch_tail_;
};

class PreemptiveExpandFactory {
 public:
  PreemptiveExpandFactory() = default;
  virtual ~PreemptiveExpandFactory() = default;
  virtual PreemptiveExpand* Create(int sample_rate_hz, size_t num_channels,
                                   const BackgroundNoise& background_noise,
                                   size_t overlap_samples) const;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_PREEMPTIVE_EXPAND_H_
