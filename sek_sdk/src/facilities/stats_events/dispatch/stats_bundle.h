#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_STATS_BUNDLE_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_STATS_BUNDLE_H_

// The statistics collector's snapshot as the dispatch hands it on. Only the
// snapshot's number is here so far; the collector's records join it when the
// collector itself is built.

#include <cstdint>

namespace qovix {
namespace rtc {

struct StatsBundle {
  // Counts the collector's snapshots from 1.
  uint64_t number = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_STATS_BUNDLE_H_
