#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_ACCELERATE_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_ACCELERATE_H_

// Removes one pitch period (several in fast mode) from a 30 ms block when the
// block is strongly periodic or quiet. Used by NetEqImpl under its lock.

#include <cstddef>
#include <cstdint>

#include "media_engine2/qovix/modules/audio_coding/neteq/time_stretch.h"

namespace webrtc {

class Accelerate : public TimeStretch {
 public:
  Accelerate(int sample_rate_hz, size_t num_channels, const BackgroundNoise& background_noise)
      : TimeStretch(sample_rate_hz, num_channels, background_noise) {}

  // -1 (input passed through) for a block shorter than 30 ms.
  ReturnCodes Process(const int16_t* input, size_t input_length, bool fast_accelerate,
                      AudioMultiVector* output, size_t* length_change_samples);

 protected:
  void SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                     size_t* peak_index) const override;
  ReturnCodes CheckCriteriaAndStretch(const int16_t* input, size_t input_length, size_t peak_index,
                                      int16_t best_correlation, bool active_speech, bool fast_mode,
                                      AudioMultiVector* output) const override;
};

class AccelerateFactory {
 public:
  AccelerateFactory() = default;
  virtual ~AccelerateFactory() = default;
  virtual Accelerate* Create(int sample_rate_hz, size_t num_channels,
                             const BackgroundNoise& background_noise) const;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_ACCELERATE_H_
