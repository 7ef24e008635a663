#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_MEDIA_FLOW_REPORT_EVENTS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_MEDIA_FLOW_REPORT_EVENTS_H_

// Report events of the media flow: the first audio and video packets sent
// and received, sending stopped, and audio and video turned off and on.
// Each is the common header and at most one field of its own.
//
//   FirstVideoPacketReceivedReportEvent first;
//   first.id = FirstVideoPacketReceivedReportEvent::kEventId;
//   first.peer = remote_uid;
//   first.codec = 2;

#include <cstdint>
#include <string>

#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"

namespace qovix {
namespace rtc {

struct FirstAudioPacketSentReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 7;
  std::string convert() const override;
  int32_t codec = 0;
};

// Carries the header's `peer`, as the video one does.
struct FirstAudioPacketReceivedReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 8;
  std::string convert() const override;
  int32_t codec = 0;
};

struct AudioSendingStoppedReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 9;
  std::string convert() const override;
  std::string reason;
};

struct AudioDisabledReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 10;
  std::string convert() const override;
};

struct AudioEnabledReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 11;
  std::string convert() const override;
};

struct FirstVideoPacketSentReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 12;
  std::string convert() const override;
  int32_t codec = 0;
};

// Carries the header's `peer`.
struct FirstVideoPacketReceivedReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 13;
  std::string convert() const override;
  int32_t codec = 0;
};

struct VideoSendingStoppedReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 14;
  std::string convert() const override;
  std::string reason;
};

struct VideoDisabledReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 15;
  std::string convert() const override;
};

struct VideoEnabledReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 16;
  std::string convert() const override;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_MEDIA_FLOW_REPORT_EVENTS_H_
