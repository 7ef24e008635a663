#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_SESSION_REPORT_EVENTS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_SESSION_REPORT_EVENTS_H_

// Report events of a session and of its server contacts: the application's
// own analytics event, the session summary, the quit, and the answers of a
// channel gateway (Tarv) and of a media-relay server (Kem).
//
//   SessionReportEvent session;
//   session.id = SessionReportEvent::kEventId;
//   session.vk = app_id;
//   std::string envelope = session.convert();

#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"

namespace qovix {
namespace rtc {

struct UserAnalyticsReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 10000;
  // sid and lts of the header only: the message has no other header field.
  std::string convert() const override;

  std::string reportId;
  std::string category;
  std::string event;
  std::string label;
  int64_t value = 0;
};

struct SessionReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 3;
  // `did` and `installId` go as their keyed hash (reportIdHash).
  std::string convert() const override;

  std::string vk;
  std::string ver;
  int32_t net1 = 0;
  int32_t siglevel = 0;
  int32_t rssi = 0;
  int32_t os1 = 0;
  std::string did;
  int32_t pnq = 0;
  int32_t lost = 0;
  std::string info;
  std::string lsid;
  int32_t channelMode = 0;
  int32_t sdkBuildNumber = 0;
  int32_t cheBuildNumber = 0;
  std::string fsid;
  int32_t channelProfile = 0;
  int32_t netSubType = 0;
  int32_t clientType = 0;
  int32_t clientRole = 0;
  std::string installId;
  int32_t jitter = 0;
  std::string verExtraInfo;
  std::string configServiceVersion;
};

struct QuitReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 4;
  std::string convert() const override;

  int32_t dnsParsedTime = 0;
};

struct TarvReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 5;
  std::string convert() const override;

  int32_t ec = 0;
  int32_t sc = 0;
  std::string serverIp;
  bool success = false;
  bool firstSuccess = false;
  int32_t responseTime = 0;
  std::vector<std::string> serverIpList;
  std::string ssid;        // not reported
  std::string bssid;       // not reported
  std::string localWanIp;  // not reported
  std::string ispName;
  bool minorIsp = false;
  int32_t connectType = 0;
};

struct KemReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 6;
  std::string convert() const override;

  int32_t ec = 0;
  int32_t sc = 0;
  std::string serverIp;
  std::vector<std::string> kemList;  // not reported
  bool success = false;
  bool firstSuccess = false;
  int32_t channelCount = 0;
  int32_t responseTime = 0;
  std::string ackedLoginServerIp;
  std::string wanIp;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_SESSION_REPORT_EVENTS_H_
