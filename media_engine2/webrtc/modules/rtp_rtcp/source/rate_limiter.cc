#include "media_engine2/webrtc/modules/rtp_rtcp/source/rate_limiter.h"

#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

namespace {
// Turns bytes per millisecond into bits per second.
constexpr float kBitsPerSecondScale = 8000.0f;
}  // namespace

RateLimiter::RateLimiter(Clock* clock, int64_t max_window_ms)
    : clock_(clock),
      current_rate_(max_window_ms, kBitsPerSecondScale),
      window_size_ms_(max_window_ms),
      max_rate_bps_(kNoLimitBps) {}

RateLimiter::~RateLimiter() = default;

bool RateLimiter::TryUseRate(size_t packet_size_bytes) {
  rtc::ScopedMutexLock lock(&lock_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  const absl::optional<uint32_t> current_rate = current_rate_.Rate(now_ms);
  if (current_rate) {
    const uint64_t addition =
        static_cast<uint64_t>(packet_size_bytes) * 8000 / static_cast<uint64_t>(window_size_ms_);
    if (*current_rate + addition > max_rate_bps_) return false;
  }
  current_rate_.Update(static_cast<uint32_t>(packet_size_bytes), now_ms);
  return true;
}

void RateLimiter::SetMaxRate(uint32_t max_rate_bps) {
  rtc::ScopedMutexLock lock(&lock_);
  max_rate_bps_ = max_rate_bps;
}

bool RateLimiter::SetWindowSize(int64_t window_size_ms) {
  rtc::ScopedMutexLock lock(&lock_);
  // The window divides every packet's bytes: a refused one is not taken.
  if (!current_rate_.SetWindowSize(window_size_ms, clock_->TimeInMilliseconds())) return false;
  window_size_ms_ = window_size_ms;
  return true;
}

}  // namespace webrtc
