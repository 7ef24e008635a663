#include "media_engine2/webrtc/common_audio/real_fourier_ooura.h"

#include <cmath>
#include <cstring>

#include "media_engine2/webrtc/common_audio/ooura_rdft.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

namespace {

// 2 + ceil(sqrt(length)) bit-reversal work entries, as oouraRdft expects.
size_t IpLength(size_t length) {
  return static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(length)))) + 2;
}

void Conjugate(std::complex<float>* array, size_t length) {
  for (size_t i = 0; i < length; ++i) array[i] = std::conj(array[i]);
}

}  // namespace

RealFourierOoura::RealFourierOoura(int fft_order)
    : order_(fft_order),
      length_(FftLength(fft_order)),
      complex_length_(ComplexLength(fft_order)),
      work_ip_(new int[IpLength(length_)]()),
      work_w_(new float[complex_length_]()) {
  RTC_CHECK_GE(fft_order, 1);
}

void RealFourierOoura::Forward(const float* src, std::complex<float>* dest) const {
  float* dest_float = reinterpret_cast<float*>(dest);
  std::memcpy(dest_float, src, length_ * sizeof(float));
  oouraRdft(static_cast<int>(length_), 1, dest_float, work_ip_.get(), work_w_.get());
  // Ooura packs the real value at n/2 into bin 0's imaginary part.
  dest[complex_length_ - 1] = std::complex<float>(dest[0].imag(), 0.0f);
  dest[0] = std::complex<float>(dest[0].real(), 0.0f);
  // Ooura's sine terms carry the opposite sign of the usual spectrum.
  Conjugate(dest, complex_length_);
}

void RealFourierOoura::Inverse(const std::complex<float>* src, float* dest) const {
  std::complex<float>* dest_complex = reinterpret_cast<std::complex<float>*>(dest);
  // The last bin's real value travels in bin 0's imaginary part.
  std::memcpy(dest_complex, src, (complex_length_ - 1) * sizeof(src[0]));
  Conjugate(dest_complex, complex_length_ - 1);
  dest[1] = src[complex_length_ - 1].real();
  oouraRdft(static_cast<int>(length_), -1, dest, work_ip_.get(), work_w_.get());
  const float scale = 2.0f / static_cast<float>(length_);
  for (size_t i = 0; i < length_; ++i) dest[i] *= scale;
}

}  // namespace webrtc
