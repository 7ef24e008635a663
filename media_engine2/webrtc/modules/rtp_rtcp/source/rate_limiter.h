#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RATE_LIMITER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RATE_LIMITER_H_

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/windowed_rate.h"

namespace webrtc {

class Clock;

// Grants packets (retransmissions) while the bytes granted over a sliding
// window, plus the packet, stay within a maximum bit rate.
// Thread: any; every field is guarded by its lock.
class RateLimiter {
 public:
  static constexpr uint32_t kNoLimitBps = 0xFFFFFFFF;

  // `clock` is not owned and outlives the limiter.
  RateLimiter(Clock* clock, int64_t max_window_ms);
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // True when the packet may be sent; its bytes are then counted. While the
  // window has too few samples to give a rate, every packet is granted.
  bool TryUseRate(size_t packet_size_bytes);
  void SetMaxRate(uint32_t max_rate_bps);
  // False, keeping the current window, for a window of 0 or less or above
  // the one given at construction.
  bool SetWindowSize(int64_t window_size_ms);

 private:
  Clock* const clock_;
  rtc::Mutex lock_;
  WindowedRate current_rate_;
  int64_t window_size_ms_;
  uint32_t max_rate_bps_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RATE_LIMITER_H_
