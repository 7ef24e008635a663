#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_ID_TABLES_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_ID_TABLES_H_

// The constant id tables of the report side. They are built on first use
// and never change, so any thread may read them without a lock.
//
//   auto it = supportedEventTable().find(event.id);
//   if (it == supportedEventTable().end()) return;  // not reportable

#include <cstdint>
#include <initializer_list>
#include <set>
#include <unordered_map>

#include "sek_sdk/src/facilities/stats_events/reporter/report_names.h"

namespace qovix {
namespace rtc {

struct EventIdRow {
  int32_t id;
  ReportEventPolicy policy;
};

// How the samples of one counter become the value reported for it.
// A scoped enum, so a counter row never reads as an event row.
enum class CounterAggregation : int32_t {
  kMean = 0,  // also every code not listed
  kLast = 1,
  kMax = 2,
  kSum = 3,
};

// A supported counter: the report level it is sent at and its aggregation.
struct CounterInfo {
  int32_t report_level = 0;
  int32_t aggregation = 0;  // a CounterAggregation code
};
using CounterInfoTable = std::unordered_map<int32_t, CounterInfo>;

struct CounterIdRow {
  int32_t id;
  int32_t report_level;
  CounterAggregation aggregation;
};

class EventIdTable {
 public:
  // The rows in order; an id seen before keeps its first row.
  static SupportedEventTable fromList(std::initializer_list<EventIdRow> rows);
  static CounterInfoTable fromList(std::initializer_list<CounterIdRow> rows);
};

// The reportable event ids with their priority and retry count.
const SupportedEventTable& supportedEventTable();

// The supported counters. A counter id is looked up in the primary table
// first; a secondary row counts only for ids the primary table lacks.
const CounterInfoTable& primaryCounterTable();
const CounterInfoTable& secondaryCounterTable();
// The row that counts for `id`; null for an id neither table holds.
const CounterInfo* findCounterInfo(int32_t id);

// The counters that get a 2 s window by default, and the per-stream data
// counters (the first stream's ids) that are sent on every change.
const std::set<int32_t>& shortIntervalCounterIds();
const std::set<int32_t>& dataStreamCounterIds();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_ID_TABLES_H_
