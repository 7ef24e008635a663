#include "media_engine2/webrtc/common_audio/real_fourier.h"

#include "media_engine2/webrtc/common_audio/real_fourier_ooura.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

std::unique_ptr<RealFourier> RealFourier::Create(int fft_order) {
  return std::make_unique<RealFourierOoura>(fft_order);
}

size_t RealFourier::FftLength(int order) {
  RTC_CHECK_GE(order, 0);
  return size_t{1} << order;
}

size_t RealFourier::ComplexLength(int order) { return FftLength(order) / 2 + 1; }

}  // namespace webrtc
