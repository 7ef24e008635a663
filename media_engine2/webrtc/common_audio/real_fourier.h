#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_REAL_FOURIER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_REAL_FOURIER_H_

// Real discrete Fourier transform of 2^order floats with the ordinary complex
// spectrum convention: Forward gives bins 0..n/2 of sum x[j] exp(-i 2 pi j k / n);
// Inverse takes them back (scaled so that Inverse(Forward(x)) = x).
//
//   std::unique_ptr<RealFourier> fft = RealFourier::Create(8);  // 256 points
//   std::vector<std::complex<float>> spectrum(RealFourier::ComplexLength(8));
//   fft->Forward(samples, spectrum.data());
//
// An object is used by one thread at a time.

#include <complex>
#include <cstddef>
#include <memory>

namespace webrtc {

class RealFourier {
 public:
  // Fatal for an order below 1.
  static std::unique_ptr<RealFourier> Create(int fft_order);
  // 2^order; fatal for a negative order.
  static size_t FftLength(int order);
  // 2^order / 2 + 1; fatal for a negative order.
  static size_t ComplexLength(int order);

  virtual ~RealFourier() = default;
  // FftLength(order()) samples in, ComplexLength(order()) bins out.
  virtual void Forward(const float* src, std::complex<float>* dest) const = 0;
  virtual void Inverse(const std::complex<float>* src, float* dest) const = 0;
  virtual int order() const = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_REAL_FOURIER_H_
