#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_RTC_STATS_REPORTER_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_RTC_STATS_REPORTER_H_

// The dispatch of statistics snapshots: the statistics bundle built each pass
// (stats_bundle.h), this list of reporters and the counter reporter that turns
// a snapshot into pravik counters (counter_reporter_pravik.h).
//
// Hands each statistics snapshot to every statistics reporter, always on the
// major worker: first the reporters the list owns (the statistics-service
// reporter), in the order they were added, then the registered ones in
// pointer order. Callers on other threads wait until that has run.
//
//   StatsReporterList list(major_worker);
//   RtcStatsReporter::AddReporter(list, &counter_reporter);
//   RtcStatsReporter::PostStats(list, snapshot);   // from the collector

#include <memory>
#include <set>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_observer.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace rtc {

// Thread: the major worker; only RtcStatsReporter's functions touch it, and
// they run there.
class StatsReporterList {
 public:
  explicit StatsReporterList(std::shared_ptr<commons::BaseWorker> worker)
      : worker_(std::move(worker)) {}
  StatsReporterList(const StatsReporterList&) = delete;
  StatsReporterList& operator=(const StatsReporterList&) = delete;

 private:
  friend class RtcStatsReporter;
  std::shared_ptr<commons::BaseWorker> worker_;
  std::set<IStatsObserver*> registered_;
  std::vector<std::shared_ptr<IStatsObserver>> owned_;
};

class RtcStatsReporter {
 public:
  // NOLINTNEXTLINE(readability-identifier-naming)
  static void PostStats(StatsReporterList& list, const StatsBundle& snapshot);
  // A second add of the same reporter changes nothing.
  // NOLINTNEXTLINE(readability-identifier-naming)
  static void AddReporter(StatsReporterList& list, IStatsObserver* reporter);
  // NOLINTNEXTLINE(readability-identifier-naming)
  static void RemoveReporter(StatsReporterList& list, IStatsObserver* reporter);
  // Keeps `reporter` alive in the list's owned part.
  // NOLINTNEXTLINE(readability-identifier-naming)
  static void AddOwnedReporter(StatsReporterList& list, std::shared_ptr<IStatsObserver> reporter);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_RTC_STATS_REPORTER_H_
