#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_TIMED_TRANSPORT_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_TIMED_TRANSPORT_H_

// How long a send stream was active: the span between the first and the last
// RTP packet it sent, gathered by a transport wrapper and added to the
// call's lifetime when the stream goes.

#include <cstddef>
#include <cstdint>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;

// A span of time in ms, empty until first extended. Not thread-safe.
class TimeInterval {
 public:
  void Extend(int64_t time_ms);
  // Takes in both ends of `other` when it is set.
  void Extend(const TimeInterval& other);
  bool Empty() const { return !first_ms_.has_value(); }
  // last - first; 0 when empty.
  int64_t Length() const { return Empty() ? 0 : *last_ms_ - *first_ms_; }
  absl::optional<int64_t> first_ms() const { return first_ms_; }
  absl::optional<int64_t> last_ms() const { return last_ms_; }

 private:
  absl::optional<int64_t> first_ms_;
  absl::optional<int64_t> last_ms_;
};

// Forwards to `transport`, extending `*lifetime` (under `*lifetime_lock`)
// with the clock's time at every RTP packet; RTCP does not count. The three
// pointers outlive it.
// Thread: the sending threads call it.
class TimedTransport final : public Transport {
 public:
  TimedTransport(Transport* transport, TimeInterval* lifetime, rtc::Mutex* lifetime_lock,
                 Clock* clock);

  bool SendRtp(const RtpPacketToSend& packet, const PacketOptions& options) override;
  bool SendRtcp(const uint8_t* data, size_t length) override;

  Transport* transport() const { return transport_; }

 private:
  Transport* const transport_;
  TimeInterval* const lifetime_;
  rtc::Mutex* const lifetime_lock_;
  Clock* const clock_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_TIMED_TRANSPORT_H_
