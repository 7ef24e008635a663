#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_COUNTER_CONVERSIONS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_COUNTER_CONVERSIONS_H_

// The statistics observer that turns each bundle into counter lists for the
// counter centre: the counters each call's statistics logger keeps, the call
// quality windows (data-stream counters 200 to 234, the application's own
// counters and the mean send bitrate) and the streaming kit's counters. The
// centre's survivors go to the report service as counter reports.
//
//   installPravikCounterReporter();   // the service then makes it

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_set>

#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_counter_center.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"

namespace qovix {
namespace rtc {

class IConfigService;
class IReportService;

// Thread: the major worker, where the bundles arrive.
class PravikCounterReporter : public IStatsObserver {
 public:
  // `service` may be null: the lists are judged and dropped. The clocks
  // default to the runtime's wall clock and monotonic clock.
  PravikCounterReporter(IReportService* service, IConfigService* config,
                        std::function<int64_t()> now_ms = std::function<int64_t()>(),
                        const std::function<int64_t()>& tick_ms = std::function<int64_t()>());

  void start() override {}
  void stop() override {}
  void OnStats(const StatsBundle& bundle) override;

  void ConvertStats3(const StatsBundle& bundle);  // NOLINT(readability-identifier-naming)
  void ConvertStats4(const StatsBundle& bundle);  // NOLINT(readability-identifier-naming)
  void ConvertStats5(const StatsBundle& bundle);  // NOLINT(readability-identifier-naming)

  ReportCounterCenter& centre() { return centre_; }

 private:
  CounterRecord templateFor(const ConnectionDescription& description) const;
  int64_t now() const;
  int64_t tick() const;

  IReportService* const service_;
  const std::function<int64_t()> now_ms_;
  const std::function<int64_t()> tick_ms_;
  ReportCounterCenter centre_;
};

std::unique_ptr<IStatsObserver> makePravikCounterReporter(IReportService* service,
                                                          IConfigService* config);
// Makes it the counter reporter the service registers with the collector.
void installPravikCounterReporter();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_COUNTER_CONVERSIONS_H_
