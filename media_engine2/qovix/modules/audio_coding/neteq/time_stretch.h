#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_TIME_STRETCH_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_TIME_STRETCH_H_

// Shortens (accelerate) or lengthens (preemptive expand) a 30 ms block of
// decoded audio by one pitch period, at a point where the signal is strongly
// periodic or quiet. The base finds the pitch period and whether the block
// is active speech; the two subclasses supply the criteria and the splice.
// Created per sample rate; used by NetEqImpl under its lock on the playout
// thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/qovix/modules/audio_coding/neteq/audio_multi_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/background_noise.h"

namespace webrtc {

class TimeStretch {
 public:
  enum ReturnCodes { kSuccess = 0, kSuccessLowEnergy = 1, kNoStretch = 2, kError = -1 };

  // `background_noise` is not owned and outlives the object.
  TimeStretch(int sample_rate_hz, size_t num_channels, const BackgroundNoise& background_noise);
  TimeStretch(const TimeStretch&) = delete;
  TimeStretch& operator=(const TimeStretch&) = delete;
  virtual ~TimeStretch();

  // Stretches `input_len` interleaved samples into `output`; sets
  // `*length_change_samples` to the samples per channel removed or added.
  ReturnCodes Process(const int16_t* input, size_t input_len, bool fast_mode,
                      AudioMultiVector* output, size_t* length_change_samples);

 protected:
  // Shortest block (samples per channel at 8 kHz) worth stretching.
  static constexpr size_t kMinInputLength8kHz = 239;

  virtual void SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                             size_t* peak_index) const = 0;
  virtual ReturnCodes CheckCriteriaAndStretch(const int16_t* input, size_t input_length,
                                              size_t peak_index, int16_t best_correlation,
                                              bool active_speech, bool fast_mode,
                                              AudioMultiVector* output) const = 0;

  static constexpr int kCorrelationThreshold = 14746;  // 0.9 in Q14

  const int sample_rate_hz_;
  const int fs_mult_;
  const size_t num_channels_;
  const BackgroundNoise& background_noise_;

 private:
  static constexpr size_t kCorrelationLength = 50;
  static constexpr size_t kMinLag = 10;
  static constexpr size_t kDownsampledLength = 110;
  static constexpr size_t kMasterChannel = 0;

  void AutoCorrelation();
  bool SpeechDetection(int32_t vec1_energy, int32_t vec2_energy, size_t peak_index,
                       int scaling) const;

  int16_t max_input_value_ = 0;
  int16_t downsampled_input_[kDownsampledLength];
  int16_t auto_correlation_[kCorrelationLength];
  std::vector<int16_t> master_;  // kept between blocks: no allocation once grown
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_TIME_STRETCH_H_
