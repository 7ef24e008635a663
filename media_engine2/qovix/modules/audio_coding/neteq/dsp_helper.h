#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DSP_HELPER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DSP_HELPER_H_

// Fixed-point routines shared by the jitter buffer's signal operations:
// ramps, mutes, cross-fades, peak picking with parabolic interpolation, the
// minimum-distortion lag search, downsampling to 4 kHz and the scaled
// cross-correlation. Gains are Q14 (16384 = 1.0). Pure functions.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/qovix/modules/audio_coding/neteq/audio_multi_vector.h"

namespace webrtc {

// Scratch storage a signal operation keeps between blocks: `buffer` filled
// with `length` zeros, allocating only when it has to grow.
template <typename T>
std::vector<T>& ZeroedScratch(std::vector<T>* buffer, size_t length) {
  buffer->assign(length, T{});
  return *buffer;
}

class DspHelper {
 public:
  static constexpr int16_t kParabolaCoefficients[17][3] = {
      {120, 32, 64},   {140, 44, 75},   {150, 50, 80},   {160, 57, 85},   {180, 72, 96},
      {200, 89, 107},  {210, 98, 112},  {220, 108, 117}, {240, 128, 128}, {260, 150, 139},
      {270, 162, 144}, {280, 174, 149}, {300, 200, 160}, {320, 228, 171}, {330, 242, 176},
      {340, 257, 181}, {360, 288, 192}};

  static constexpr int16_t kDownsample8kHzTbl[3] = {1229, 1638, 1229};
  static constexpr int16_t kDownsample16kHzTbl[5] = {614, 819, 1229, 819, 614};
  static constexpr int16_t kDownsample32kHzTbl[7] = {584, 512, 625, 667, 625, 512, 584};
  static constexpr int16_t kDownsample48kHzTbl[7] = {1019, 390, 427, 440, 427, 390, 1019};

  // Multiplies `length` samples by a Q14 factor that starts at `factor` and
  // moves by `increment` (Q20) per sample, never below 0 nor above 16384.
  // Returns the final factor. `input` and `output` may be the same.
  static int RampSignal(const int16_t* input, size_t length, int factor, int increment,
                        int16_t* output);
  static int RampSignal(int16_t* signal, size_t length, int factor, int increment);
  // The same ramp over samples start_index .. start_index + length of every
  // channel (clamped to the size).
  static int RampSignal(AudioMultiVector* signal, size_t start_index, size_t length, int factor,
                        int increment);

  // Ramps `input` into `output`, storing the final factor in `factor`.
  static void UnmuteSignal(const int16_t* input, size_t length, int16_t* factor, int increment,
                           int16_t* output);
  // Fades `signal` down from 1.0 by `mute_slope` (Q20) per sample.
  static void MuteSignal(int16_t* signal, int mute_slope, size_t length);

  // out = m * input1 + (1 - m) * input2 with m moving down by `factor_decrement`
  // (Q14) per sample; the final m is stored in `mix_factor`.
  static void CrossFade(const int16_t* input1, const int16_t* input2, size_t length,
                        int16_t* mix_factor, int16_t factor_decrement, int16_t* output);

  // The lag in min_lag..max_lag with the smallest sum of |x[j] - x[j - lag]|
  // over j < length (reads max_lag samples before `signal`); the first wins.
  // With max_lag < min_lag: distortion 2147483647 and lag 0.
  static size_t MinDistortion(const int16_t* signal, size_t min_lag, size_t max_lag, size_t length,
                              int32_t* distortion_value);

  // Finds `num_peaks` peaks of the first `data_length` samples, refined by a
  // parabolic fit at 2 * fs_mult times the sample resolution. Peaks after the
  // first are searched with the earlier peaks' neighbourhoods zeroed in
  // `data`. Never reads past `data_length`: a neighbour beyond it counts as 0.
  static void PeakDetection(int16_t* data, size_t data_length, size_t num_peaks, int fs_mult,
                            size_t* peak_index, int16_t* peak_value);

  // Fits a parabola through three points (Q8 result table) and refines
  // `peak_index` to the resolution of 2 * fs_mult.
  static void ParabolicFit(int16_t* signal_points, int fs_mult, size_t* peak_index,
                           int16_t* peak_value);

  // Low-pass filters and decimates to 4 kHz. -1 for rates other than 8, 16,
  // 32 and 48 kHz or an input too short for the filter.
  static int DownsampleTo4kHz(const int16_t* input, size_t input_length, size_t output_length,
                              int input_rate_hz, bool compensate_delay, int16_t* output);

  // Correlations of sequence1 with sequence2 at lags 0, step, 2 * step, ...
  // (correlation_length values), each product shifted down far enough to
  // fit 32 bits. Returns that shift.
  static int CrossCorrelationWithAutoShift(const int16_t* sequence_1, const int16_t* sequence_2,
                                           size_t sequence_1_length,
                                           size_t cross_correlation_length,
                                           int cross_correlation_step, int32_t* cross_correlation);
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DSP_HELPER_H_
