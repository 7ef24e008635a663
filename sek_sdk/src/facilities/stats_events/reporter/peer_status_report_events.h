#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_PEER_STATUS_REPORT_EVENTS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_PEER_STATUS_REPORT_EVENTS_H_

// Report events of remote users' states, token renewal and the media
// engine settings the application changed. (The rating event is in
// rating_report.h.) The events about one remote user carry its uid in
// `peer`.
//
//   AudioMutePeerStatusReportEvent muted;
//   muted.id = AudioMutePeerStatusReportEvent::kEventId;
//   muted.peer = remote_uid;
//   muted.muted = true;

#include <cstdint>
#include <string>

#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"

namespace qovix {
namespace rtc {

struct PeerOnlineStatusReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 17;
  std::string convert() const override;
};

struct PeerOfflineStatusReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 18;
  std::string convert() const override;
  std::string reason;
};

struct AudioMutePeerStatusReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 19;
  std::string convert() const override;
  bool muted = false;
};

struct VideoMutePeerStatusReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 20;
  std::string convert() const override;
  bool muted = false;
};

struct AudioMuteAllStatusReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 21;
  std::string convert() const override;
  bool muted = false;
};

struct VideoMuteAllStatusReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 22;
  std::string convert() const override;
  bool muted = false;
};

// The token itself never goes into a report (reports are cached on disk
// and sent to the report servers): the message's token stays empty.
struct RenewTokenReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 23;
  std::string convert() const override;
  std::string token;
};

struct RenewTokenResReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 24;
  std::string convert() const override;
  int32_t res_code = 0;  // NOLINT(readability-identifier-naming): the message's name
};

struct VideoBandwidthAggressiveLevelReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 121;
  std::string convert() const override;
  int32_t level = 0;
};

struct AppSetMinPlayoutDelayReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 122;
  std::string convert() const override;
  int32_t playoutDelay = 0;
};

struct AppSetVideoStartBitRateReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 123;
  std::string convert() const override;
  int32_t startVideoBitRate = 0;
};

struct SendVideoPacedReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 124;
  std::string convert() const override;
  bool isEnabled = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_PEER_STATUS_REPORT_EVENTS_H_
