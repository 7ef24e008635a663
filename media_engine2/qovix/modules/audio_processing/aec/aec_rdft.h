#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_RDFT_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_RDFT_H_

// Real DFT of exactly 128 samples (Ooura's split-radix layout), in place:
//   forward: a[0] = R[0], a[1] = R[64], a[2k] = R[k], a[2k+1] = I[k] for
//   k = 1..63, with R[k] = sum x[j] cos(2 pi j k / 128) and
//   I[k] = sum x[j] sin(2 pi j k / 128) (the sine sum, not its negative);
//   inverse: the same packing back to samples, unscaled, so forward then
//   inverse gives 64 times the input.
//
// Module form, used by the echo canceller core:
//   rdft128Init();            // once before the first transform; idempotent
//   rdft128Forward(block);
// Object form, used by other cores; chooses its SSE2 kernels once:
//   OouraFft128 fft;
//   fft.Forward(block);
//
// Transforms touch only the caller's array and read-only tables, so any
// number of threads may transform different arrays at the same time.

namespace webrtc {

constexpr int kRdft128Length = 128;

// Fills the process-wide tables (once per process) and installs the portable
// kernels. Safe to call from several threads, also while others transform.
void rdft128Init();
void rdft128Forward(float a[kRdft128Length]);
void rdft128Inverse(float a[kRdft128Length]);

// The twiddle tables as the transforms read them, for tests: 32 floats of
// w (bit-reversed) and 32 of c.
const float* rdft128TwiddleW();
const float* rdft128TwiddleC();

class OouraFft128 {
 public:
  // Uses SSE2 kernels when the process-wide CPU query reports SSE2.
  OouraFft128();
  // Forces the portable (false) or SSE2 (true) kernels; true is ignored on
  // builds without SSE2. For tests and benchmarks.
  explicit OouraFft128(bool use_sse2);

  void Forward(float a[kRdft128Length]) const;
  void Inverse(float a[kRdft128Length]) const;

  bool uses_sse2() const { return use_sse2_; }

 private:
  bool use_sse2_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_RDFT_H_
