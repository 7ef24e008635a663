#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_STATS_OBSERVER_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_STATS_OBSERVER_H_

// What the dispatch hands each statistics snapshot to: the statistics
// reporters, and the observers the collector is given (stats_collector.h).

namespace qovix {
namespace rtc {

struct StatsBundle;

// Receives the collector's snapshots, on the major worker.
class IStatsObserver {
 public:
  virtual ~IStatsObserver() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  // NOLINTNEXTLINE(readability-identifier-naming)
  virtual void OnStats(const StatsBundle& snapshot) = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_STATS_OBSERVER_H_
