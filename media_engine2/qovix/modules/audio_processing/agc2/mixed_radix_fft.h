#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_MIXED_RADIX_FFT_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_MIXED_RADIX_FFT_H_

// Scaled complex forward DFT, X[k] = (1/N) sum x[n] e^(-2 pi i k n / N), by
// decimation in time over radix-2, 3, 4 and 5 stages (sizes whose prime
// factors are 2, 3 and 5):
//
//   MixedRadixFft fft;
//   if (!fft.initialise(480)) ...;
//   fft.forward(in, out);   // 480 complex values each, distinct arrays
//
// Tables and a work buffer are built by initialise; a transform allocates
// nothing. One thread at a time per object (forward writes the object's work
// buffer).

#include <complex>
#include <cstdint>
#include <vector>

namespace webrtc {

class MixedRadixFft {
 public:
  static constexpr int kMaxStages = 8;

  MixedRadixFft() = default;
  // False (and an unusable object) for a size below 1 or with a prime
  // factor above 5.
  bool initialise(int nfft);
  void forward(const std::complex<float>* in, std::complex<float>* out) const;

  int size() const { return nfft_; }
  int stageCount() const { return stage_count_; }
  int radix(int stage) const { return radix_[stage]; }
  int remaining(int stage) const { return remaining_[stage]; }

 private:
  void fillDigitReversal(int out_pos, int table_pos, int stride, int stage);
  // The innermost stage (all twiddles 1), reading its inputs in digit
  // reversed order and scaled, into the work buffer.
  void firstStage(const std::complex<float>* in) const;
  // One later stage over the work buffer.
  void butterflies(int stage) const;

  int nfft_ = 0;
  float scale_ = 0.0f;
  int stage_count_ = 0;
  int16_t radix_[kMaxStages] = {};
  int16_t remaining_[kMaxStages] = {};
  // Output position n of input n, and its inverse: the input read into
  // position n.
  std::vector<int16_t> digit_reversal_;
  std::vector<int16_t> input_index_;
  std::vector<std::complex<float>> twiddles_;
  // Per stage of radix p over m points, the twiddles its butterflies read,
  // split as the work buffer is: for j = 1..p-1, the real parts of
  // twiddle[stride * j * u] for u < m, then their imaginary parts.
  std::vector<float> stage_twiddles_[kMaxStages];
  // The values between stages, split into real parts (nfft) then imaginary
  // parts (nfft), so that each stage's loop over u works on whole vectors.
  mutable std::vector<float> work_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_MIXED_RADIX_FFT_H_
