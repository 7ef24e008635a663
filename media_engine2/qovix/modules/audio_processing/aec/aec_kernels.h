#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_KERNELS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_KERNELS_H_

// Small building blocks of the echo canceller core: a three-section biquad
// cascade run over 64-sample blocks (delay establishment), and a mean over
// fixed-length blocks of values (echo metrics). Plain values owned by the
// core; no allocation.
//
//   EchoBiquadSection sections[3] = {...};
//   biquadCascade64(block, sections);
//   BlockMean mean(5);
//   mean.add(level); if (mean.isBlockEnd()) use(mean.latestMean());

namespace webrtc {

constexpr int kBiquadBlockLength = 64;

// Coefficients a0 (taken as 1), a1, a2, b0, b1, b2, then the state
// x[n-2], x[n-1], y[n-2], y[n-1]. The first section of a cascade is a
// band-pass with numerator b0 (x[n] - x[n-2]); the others have the
// symmetric numerator b0 x[n] + b1 x[n-1] + b0 x[n-2].
struct EchoBiquadSection {
  float a0 = 1.f;
  float a1 = 0.f;
  float a2 = 0.f;
  float b0 = 0.f;
  float b1 = 0.f;
  float b2 = 0.f;
  float x2 = 0.f;
  float x1 = 0.f;
  float y2 = 0.f;
  float y1 = 0.f;
};

// Runs the three sections one after the other over `block` in place.
void biquadCascade64(float block[kBiquadBlockLength], EchoBiquadSection sections[3]);

class BlockMean {
 public:
  explicit BlockMean(unsigned block_length) : block_length_(block_length) {}

  void reset() {
    count_ = 0;
    sum_ = 0.f;
    latest_mean_ = 0.f;
  }
  void add(float value);
  // True right after the value that completed a block, and before the first.
  bool isBlockEnd() const { return count_ == 0; }
  // Mean of the last completed block; 0 until one completes.
  float latestMean() const { return latest_mean_; }

 private:
  unsigned block_length_;
  unsigned count_ = 0;
  float sum_ = 0.f;
  float latest_mean_ = 0.f;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_KERNELS_H_
