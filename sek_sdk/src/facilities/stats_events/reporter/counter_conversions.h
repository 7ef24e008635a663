#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_COUNTER_CONVERSIONS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_COUNTER_CONVERSIONS_H_

// The statistics observer that turns each bundle into counter lists for the
// counter centre: local and remote audio, local and remote video (announcing
// each change of the encoder's target bitrate on the process event bus), the
// counters each call's statistics logger keeps, the call quality windows
// (data-stream counters 200 to 234, the application's own counters and the
// mean send bitrate) and the streaming kit's counters. The centre's survivors
// go to the report service as counter reports.
//
//   installPravikCounterReporter();   // the service then makes it

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_counter_center.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/facilities/stats_events/reporter/target_bitrate_event.h"

namespace qovix {
namespace commons {
class EventBus;
}  // namespace commons
namespace rtc {

class IConfigService;

// The role a connection's counters are filed under.
enum class CounterRole { kNone, kCommunication, kBroadcaster, kVipAudience, kAudience };
CounterRole counterRoleOf(const ConnectionDescription& description);
// The freeze counter ids of `kind` (0 local video uplink, 1 remote video,
// 2 remote audio, 3 remote video 500 ms, 4 remote video 200 ms) for the
// connection's role; false (ids untouched) without a role or for another kind.
bool selectFreezeCounterIds(int kind, const ConnectionDescription& description, int32_t* first,
                            int32_t* second);
// The audio frozen ids; false with both 0 without a role.
bool selectAudioFrozenIds(const ConnectionDescription& description, int32_t* first,
                          int32_t* second);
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

  void ConvertStats1(const StatsBundle& bundle);  // NOLINT(readability-identifier-naming)
  void ConvertStats2(const StatsBundle& bundle);  // NOLINT(readability-identifier-naming)
  void ConvertStats3(const StatsBundle& bundle);  // NOLINT(readability-identifier-naming)
  void ConvertStats4(const StatsBundle& bundle);  // NOLINT(readability-identifier-naming)
  void ConvertStats5(const StatsBundle& bundle);  // NOLINT(readability-identifier-naming)

  ReportCounterCenter& centre() { return centre_; }
  // The bus the target bitrate goes to; unset: the process's.
  void setEventBus(std::shared_ptr<commons::EventBus> bus) { bus_ = std::move(bus); }
  // Sees every list before the centre judges it (tests).
  std::function<void(const std::list<CounterRecord>&)> onList;
  // When each audio stream (by SSRC) was first met; a stream that leaves the
  // bundle leaves the map.
  const std::unordered_map<uint32_t, int64_t>& streamFirstSeen() const {
    return stream_first_seen_;
  }

 private:
  CounterRecord templateFor(const ConnectionDescription& description) const;
  CounterRecord templateFor(const ConnectionDescription& description, int64_t reference) const;
  CounterRecord videoTemplateFor(const ConnectionDescription& description) const;
  int64_t firstSeenTime(uint32_t ssrc);
  void submit(std::list<CounterRecord> list);
  // Appends a copy of `base` with `id` and `value` (base keeps them), in a
  // node of an earlier list when one is spare.
  void add(std::list<CounterRecord>* list, CounterRecord* base, int32_t id, int32_t value);
  void push(std::list<CounterRecord>* list, const CounterRecord& record);
  void publishTargetBitrate(int32_t bps);
  int64_t now() const;
  int64_t tick() const;

  IReportService* const service_;
  const std::function<int64_t()> now_ms_;
  const std::function<int64_t()> tick_ms_;
  ReportCounterCenter centre_;
  std::shared_ptr<commons::EventBus> bus_;
  std::unordered_map<uint32_t, int64_t> stream_first_seen_;
  // The nodes of the lists already judged and sent: the next lists are
  // built in them, their texts' room included.
  std::list<CounterRecord> spare_nodes_;
  // The target bitrate last announced; -1 before the first bundle.
  int32_t last_published_target_bitrate_ = -1;
};

std::unique_ptr<IStatsObserver> makePravikCounterReporter(IReportService* service,
                                                          IConfigService* config);
// Makes it the counter reporter the service registers with the collector.
void installPravikCounterReporter();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_COUNTER_CONVERSIONS_H_
