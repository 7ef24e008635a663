#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_DIAGNOSTIC_REPORT_EVENTS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_DIAGNOSTIC_REPORT_EVENTS_H_

// Report events about the SDK's own health: an error, the previous run's
// crash, the network in use, the report service's delivery counts and an
// A/B test result.
//
//   CrashEventReportEvent crash;
//   crash.id = CrashEventReportEvent::kEventId;
//   crash.deviceid = device_id;   // reported as its keyed hash

#include <cstdint>
#include <string>

#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"

namespace qovix {
namespace rtc {

struct ErrorReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 142;
  std::string convert() const override;
  int32_t errorNo = 0;
  std::string description;
};

struct CrashEventReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 345;
  // The crashed run's session, as it was recorded.
  struct Session {
    std::string lstSessionId;
    std::string lstChannelName;
    int32_t lstNetwork = 0;
    int32_t lstClientRole = 0;
    std::string lstServiceId;
    std::string lstSdkVer;
    std::string deviceid;  // reported as its keyed hash
    std::string appid;
  };
  // Written as fixed values: the record format's version, the dump kind,
  // this platform's operating-system and processor codes.
  static constexpr int32_t kCrashVersion = 1;
  static constexpr int32_t kDumpType = 0;
  static constexpr int32_t kOsCode = 1;
  static constexpr int32_t kCpuArchCode = 5;

  std::string convert() const override;
  int64_t lstLts = 0;
  int64_t lstCrashAddr = 0;
  int64_t lstLdBegin = 0;
  int64_t lstLdEnd = 0;
  std::string lstCrashUid;
  bool isDumpFile = false;
  Session session;
  int32_t lstBuildNo = 0;
};

struct NetworkInformationReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 128;
  std::string convert() const override;
  int32_t networkType = 0;
  int32_t networkSubType = 0;
  // Kept for the hooks; never reported.
  std::string localIp;
  std::string ssid;
  std::string bssid;
  int32_t siglevel = 0;
  int32_t rssi = 0;
};

struct ReportStatsReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 145;
  std::string convert() const override;
  int32_t allTotalTxPackets = 0;
  int32_t allTotalAckedPackets = 0;
  int32_t allValidTxPackets = 0;
  int32_t allValidAckedPackets = 0;
  int32_t counterTotalTxPackets = 0;
  int32_t counterTotalAckedPackets = 0;
  int32_t counterValidTxPackets = 0;
  int32_t counterValidAckedPackets = 0;
  int32_t eventTotalTxPackets = 0;
  int32_t eventTotalAckedPackets = 0;
  int32_t eventValidTxPackets = 0;
  int32_t eventValidAckedPackets = 0;
};

struct ABTestReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 125;
  std::string convert() const override;
  std::string feature;
  std::string tag;
  std::string params;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_DIAGNOSTIC_REPORT_EVENTS_H_
