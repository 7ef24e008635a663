#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_NAMES_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_NAMES_H_

// Names the report side shares between the report service, the event and
// counter reporting and the statistics-service reporter. Older texts use
// other names for some of them; those are kept here as aliases so both
// spellings mean one thing.

#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace qovix {
namespace rtc {

// How an event id is sent: its priority (flags priority * 2 + 1) and how
// often an unacknowledged report is sent again.
struct ReportEventPolicy {
  int32_t priority = 0;
  int32_t retries = 0;
};

// The reportable event ids; the report service refuses every other id.
using SupportedEventTable = std::unordered_map<int32_t, ReportEventPolicy>;
using ReportEventSupportList = SupportedEventTable;

// The report service's packet statistics, GetPacketStats(kind, out) (in
// older texts QueryLinkState(link, out) with the same numbering).
enum ReportPacketKind : int {
  kReportPacketsAll = 0,
  kReportPacketsEvent = 1,
  kReportPacketsCounter = 2,
};
struct ReportPacketCounters {
  uint32_t packetsSent = 0;    // total sent
  uint32_t acksReceived = 0;   // total acknowledged
  uint32_t distinctSent = 0;   // valid sent
  uint32_t distinctAcked = 0;  // valid acknowledged
};

// The statistics collector's snapshot handed to every statistics reporter.
struct StatsBundle;
using StatsSnapshot = StatsBundle;

// The monitoring tool's request that ends a dump-file transfer, and the
// "resp" of its answer; the answer's text is also accepted as the request.
constexpr char kDumpFileEndRequest[] = "get_dump_file_end";
constexpr char kDumpFileEndResponse[] = "finish_get_dump_file";
inline bool isDumpFileEndRequest(const char* request) {
  return request != nullptr &&
         (strcmp(request, kDumpFileEndRequest) == 0 || strcmp(request, kDumpFileEndResponse) == 0);
}

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_NAMES_H_
