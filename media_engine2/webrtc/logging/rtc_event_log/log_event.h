#ifndef MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_LOG_EVENT_H_
#define MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_LOG_EVENT_H_

// The base of every record the media engine hands to its event log. A
// producer builds an event (which stamps it with the monotonic clock), passes
// it to RtcEventLog::Log and gives up ownership:
//
//   if (event_log_ != nullptr) {
//     event_log_->Log(std::make_unique<LogEventDelayBwe>(bitrate_bps, state));
//   }
//
// Events are plain value holders; one class per kind, each adding its fields
// after the timestamp.

#include <cstdint>
#include <memory>

namespace webrtc {

// The event log's numbering of event kinds; the encoded stream carries it.
enum class LogEventKind : int32_t {
  kAlrState = 0,
  kNetworkAdaptation = 1,
  kAudioPlayout = 2,
  kAudioRecvConfig = 3,
  kAudioSendConfig = 4,
  kDelayBwe = 5,
  kLossBwe = 6,
  kIcePairConfig = 7,
  kIcePair = 8,
  kProbeCluster = 9,
  kProbeFailure = 10,
  kProbeSuccess = 11,
  kRtcpIn = 12,
  kRtcpOut = 13,
  kRtpIn = 14,
  kRtpOut = 15,
  kVideoRecvConfig = 16,
  kVideoSendConfig = 17,
};

class LogEvent {
 public:
  virtual ~LogEvent() = default;
  LogEvent& operator=(const LogEvent&) = delete;

  virtual LogEventKind Kind() const = 0;
  // Stream configurations are kept apart from ordinary events by the log.
  virtual bool IsConfiguration() const = 0;
  // A deep copy with the same timestamp; independent of this event.
  virtual std::unique_ptr<LogEvent> Clone() const = 0;

  // Monotonic clock (rtc::ClockNowMicros) when the event was built.
  const int64_t time_us;

 protected:
  LogEvent();
  // A copy is not linked into any log.
  LogEvent(const LogEvent& other) : time_us(other.time_us) {}

 private:
  friend class RtcEventLogImpl;
  // The log's link while the event waits for its queue (a lock-free stack).
  LogEvent* next_pending_ = nullptr;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_LOG_EVENT_H_
