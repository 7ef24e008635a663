#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_REAL_FOURIER_OOURA_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_REAL_FOURIER_OOURA_H_

#include <complex>
#include <memory>

#include "media_engine2/webrtc/common_audio/real_fourier.h"

namespace webrtc {

// RealFourier over oouraRdft, with its own work tables (built on the first
// transform, so const transforms still write them: one thread at a time).
class RealFourierOoura : public RealFourier {
 public:
  explicit RealFourierOoura(int fft_order);

  void Forward(const float* src, std::complex<float>* dest) const override;
  void Inverse(const std::complex<float>* src, float* dest) const override;
  int order() const override { return order_; }

 private:
  const int order_;
  const size_t length_;
  const size_t complex_length_;
  const std::unique_ptr<int[]> work_ip_;
  const std::unique_ptr<float[]> work_w_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_REAL_FOURIER_OOURA_H_
