#include "media_engine2/webrtc/audio/timed_transport.h"

#include <algorithm>

#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

void TimeInterval::Extend(int64_t time_ms) {
  if (Empty()) {
    first_ms_ = time_ms;
    last_ms_ = time_ms;
    return;
  }
  first_ms_ = std::min(*first_ms_, time_ms);
  last_ms_ = std::max(*last_ms_, time_ms);
}

void TimeInterval::Extend(const TimeInterval& other) {
  if (other.Empty()) return;
  Extend(*other.first_ms_);
  Extend(*other.last_ms_);
}

TimedTransport::TimedTransport(Transport* transport, TimeInterval* lifetime,
                               rtc::Mutex* lifetime_lock, Clock* clock)
    : transport_(transport), lifetime_(lifetime), lifetime_lock_(lifetime_lock), clock_(clock) {}

bool TimedTransport::SendRtp(const RtpPacketToSend& packet, const PacketOptions& options) {
  {
    rtc::ScopedMutexLock lock(lifetime_lock_);
    lifetime_->Extend(clock_->TimeInMilliseconds());
  }
  return transport_->SendRtp(packet, options);
}

bool TimedTransport::SendRtcp(const uint8_t* data, size_t length) {
  return transport_->SendRtcp(data, length);
}

}  // namespace webrtc
