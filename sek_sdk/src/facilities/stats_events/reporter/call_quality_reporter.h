#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_CALL_QUALITY_REPORTER_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_CALL_QUALITY_REPORTER_H_

// One call's quality samples, kept in time-stamped windows until the
// statistics collector takes them (every 2 s): data-packet cache reports and
// listener statistics by stream, custom counters, and the mean send bitrate.
// The call manager wires the call context's signals to the on...() handlers.
//
//   CallQualityReporter reporter(space_id, collector, major_worker);
//   reporter.onSendBitrate(300);            // from the call's signal
//   CallQualityRecord taken = reporter.takeStats();   // the collector's pass

#include <cstdint>
#include <functional>
#include <memory>

#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_records.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace rtc {

// Thread: the major worker. Handlers called on another thread hand their
// sample to it, so samples never race takeStats().
class CallQualityReporter {
 public:
  static constexpr int64_t kPeriodMs = 2000;

  // Registers with `collector` (may be null); `worker` null: every thread
  // counts as the owner's. `now_ms` empty: the wall clock.
  CallQualityReporter(uint64_t space_id, std::shared_ptr<StatsCollector> collector,
                      std::shared_ptr<commons::BaseWorker> worker,
                      std::function<int64_t()> now_ms = std::function<int64_t()>());
  ~CallQualityReporter();
  CallQualityReporter(const CallQualityReporter&) = delete;
  CallQualityReporter& operator=(const CallQualityReporter&) = delete;

  void onCacheReport(const CacheReport& report);
  void onListenerStats(uint32_t uid, uint16_t stream, const ListenerStatsRecord& record);
  // Null is ignored.
  void onCustomCounters(const QualityCounterReport* report);
  void onSendBitrate(int32_t kbps);

  // Hands over the windows and the mean; the reporter starts empty again.
  CallQualityRecord takeStats();

  // The stream key of a stream number: streams 1 to 6 give 0 to 5, a stream
  // with bit 0x2000 keeps it; false for every other stream.
  static bool streamKey(uint16_t stream, uint32_t* key);
  // The bundle's element for one take.
  static QualityWindows buildWindows(const CallQualityRecord& record);

 private:
  struct Windows;
  // Runs `apply` on the owner's thread, at once when already there.
  void onOwner(std::function<void(Windows&)> apply);

  const std::shared_ptr<StatsCollector> collector_;
  const std::shared_ptr<commons::BaseWorker> worker_;
  // Shared with the hand-off tasks, which skip it once the reporter is gone.
  std::shared_ptr<Windows> windows_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_CALL_QUALITY_REPORTER_H_
