#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {

LogEvent::LogEvent() : time_us(rtc::ClockNowMicros()) {}

std::unique_ptr<RtcEventLog> RtcEventLog::CreateNull() {
  return std::make_unique<RtcEventLogNull>();
}

bool RtcEventLogNull::StartLogging(std::unique_ptr<EventLogOutput> /*output*/) { return false; }

void RtcEventLogNull::Log(std::unique_ptr<LogEvent> event) {
  if (event == nullptr) RTC_LOG(LS_WARNING) << "Dropped a null event given to the event log.";
}

}  // namespace webrtc
