#ifndef MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_ENCODER_RTC_EVENT_LOG_ENCODER_H_
#define MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_ENCODER_RTC_EVENT_LOG_ENCODER_H_

// Turns event-log records into the bytes the log writes to its output. The
// outputs of successive calls concatenate into one valid stream.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "media_engine2/webrtc/logging/rtc_event_log/log_event.h"

namespace webrtc {

using LogEventHistory = std::deque<std::unique_ptr<LogEvent>>;

class EventLogEncoder {
 public:
  virtual ~EventLogEncoder() = default;

  // The record that opens an output, stamped `time_us`.
  virtual std::string EncodeStartRecord(int64_t time_us) = 0;
  // The record that closes an output.
  virtual std::string EncodeEndRecord(int64_t time_us) = 0;
  // The records of the events from `begin` up to `end`, in order.
  virtual std::string EncodeEvents(LogEventHistory::const_iterator begin,
                                   LogEventHistory::const_iterator end) = 0;
  // The record of `event` stamped `time_us` in place of its own time: the
  // log keeps the times of an output from running backwards.
  virtual std::string EncodeEventAt(const LogEvent& event, int64_t time_us) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_ENCODER_RTC_EVENT_LOG_ENCODER_H_
