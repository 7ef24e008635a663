#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_DUMP_CALL_SECTIONS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_DUMP_CALL_SECTIONS_H_

// The call sections of the statistics dump (bandwidth builders, media
// streams, mixers, tracks, cameras, renderers, synchronizers, the audio
// path) taken from the collector's last pass: each registered object's
// current record, with the record before it for the values that are rates
// over the pass's period.
//
//   StatsDumpSnapshot dump = makeStatsDumpSnapshot(bundle);
//   addStatsDumpCallSections(collector.categories(), &dump);
//
// Reads the categories' published pairs only (their own locks); any thread.

#include "sek_sdk/src/facilities/stats_events/reporter/stats_dump_json.h"

namespace qovix {
namespace rtc {

struct StatsCategories;

// Appends one dump element per pair of the categories the dump shows;
// values a record does not carry stay 0.
void addStatsDumpCallSections(const StatsCategories& categories, StatsDumpSnapshot* snapshot);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_DUMP_CALL_SECTIONS_H_
