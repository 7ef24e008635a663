#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_NESTED_REPORT_EVENTS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_NESTED_REPORT_EVENTS_H_

// Report events whose messages hold other messages: the warning that the
// token's privileges are about to expire (one entry per privilege) and the
// live-stream link's trace span (one annotation, with its endpoint, per
// annotation of the record).
//
//   PPrivilegeWillExpireReportEvent expiring;
//   expiring.privilegeExpireInfos.push_back({1, 30, 1700000030000});

#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"

namespace qovix {
namespace rtc {

struct PPrivilegeWillExpireReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 132;
  struct PrivilegeExpireInfo {
    int32_t privilege = 0;
    int32_t remainingTime = 0;
    int64_t expireTs = 0;
  };
  // The token itself never goes into a report: the message's token stays
  // empty.
  std::string convert() const override;
  std::string token;
  std::vector<PrivilegeExpireInfo> privilegeExpireInfos;
};

struct TrackSpanReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 148;
  struct Annotation {
    int64_t timestamp = 0;
    std::string value;
    int32_t ipv4 = 0;
    int32_t port = 0;
    std::string serviceName;
  };
  struct BinaryAnnotation {
    std::string key;
    std::string value;
  };
  // Without the common header: the message has none.
  std::string convert() const override;
  std::string traceId;
  std::string spanId;    // the message's `id`
  std::string parentId;  // not reported
  std::string spanName;
  std::vector<Annotation> annotations;
  std::vector<BinaryAnnotation> binaryAnnotations;  // not reported
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_NESTED_REPORT_EVENTS_H_
