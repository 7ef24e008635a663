#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_COUNTER_REPORTER_PRAVIK_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_COUNTER_REPORTER_PRAVIK_H_

// The statistics reporter that turns snapshots into counter reports: five
// converters, run in order on each snapshot, fill a counter list (keeping
// what they need between snapshots in a shared map), and the list goes to
// the report service as one counter report (envelope id 1 carrying an
// io.qovix.pb.counter.Counter), priority 10, kind 2, 2 retries.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"

namespace qovix {
namespace rtc {

class IReportService;

struct ReportCounter {
  int64_t lts = 0;  // wall-clock ms
  int32_t id = 0;
  int32_t value = 0;
  // The routing value; the first counter's becomes the packet's words.
  uint64_t routing = 0;
};

// The packed envelope of a counter list; empty for an empty list.
std::string buildCounterPayload(const std::vector<ReportCounter>& counters);

// Thread: the major worker (where the snapshots arrive).
class CounterReporterPravik : public IStatsObserver {
 public:
  using State = std::unordered_map<int64_t, int64_t>;
  using Converter =
      std::function<void(const StatsBundle& snapshot, State* state, std::vector<ReportCounter>*)>;

  // `service` may be null: counters are then converted and dropped.
  CounterReporterPravik(IReportService* service, std::array<Converter, 5> converters);

  void start() override {}
  void stop() override {}
  void OnStats(const StatsBundle& snapshot) override;

 private:
  IReportService* service_;
  std::array<Converter, 5> converters_;
  State state_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_COUNTER_REPORTER_PRAVIK_H_
