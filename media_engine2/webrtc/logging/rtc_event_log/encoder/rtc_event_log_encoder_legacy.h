#ifndef MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_ENCODER_RTC_EVENT_LOG_ENCODER_LEGACY_H_
#define MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_ENCODER_RTC_EVENT_LOG_ENCODER_LEGACY_H_

// The event-stream encoder: every record is one serialised
// rtclog::EventStream holding one rtclog::Event, so records simply append.
// Stateless; the log runs it on its own queue.

#include <cstddef>
#include <cstdint>
#include <string>

#include "media_engine2/webrtc/logging/rtc_event_log/encoder/rtc_event_log_encoder.h"

namespace webrtc {

class RtcEventLogEncoderLegacy final : public EventLogEncoder {
 public:
  // RTCP blocks are gathered in a working buffer of this size; a block that
  // would overflow it is left out of the record.
  static constexpr size_t kMaxRtcpLogBytes = 1500;

  std::string EncodeStartRecord(int64_t time_us) override;
  std::string EncodeEndRecord(int64_t time_us) override;
  std::string EncodeEvents(LogEventHistory::const_iterator begin,
                           LogEventHistory::const_iterator end) override;

  std::string EncodeEventAt(const LogEvent& event, int64_t time_us) override;

  std::string EncodeEvent(const LogEvent& event) { return EncodeEventAt(event, event.time_us); }

  // The blocks of the compound RTCP packet `data` that go into the log
  // (reports, goodbyes, feedback and extended reports, not descriptions or
  // application blocks), whole and in packet order. The walk stops at the
  // first block whose header does not parse. `data` comes from the network.
  static std::string LoggedRtcpBlocks(const uint8_t* data, size_t size);
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_ENCODER_RTC_EVENT_LOG_ENCODER_LEGACY_H_
