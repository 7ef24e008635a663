#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_ID_TABLES_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_ID_TABLES_H_

// The constant id tables of the report side. They are built on first use
// and never change, so any thread may read them without a lock.
//
//   auto it = supportedEventTable().find(event.id);
//   if (it == supportedEventTable().end()) return;  // not reportable

#include <cstdint>
#include <initializer_list>

#include "sek_sdk/src/facilities/stats_events/reporter/report_names.h"

namespace qovix {
namespace rtc {

struct EventIdRow {
  int32_t id;
  ReportEventPolicy policy;
};

class EventIdTable {
 public:
  // The rows in order; an id seen before keeps its first row.
  static SupportedEventTable fromList(std::initializer_list<EventIdRow> rows);
};

// The reportable event ids with their priority and retry count.
const SupportedEventTable& supportedEventTable();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_ID_TABLES_H_
