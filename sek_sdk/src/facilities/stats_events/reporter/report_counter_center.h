#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_COUNTER_CENTER_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_COUNTER_CENTER_H_

// Decides which quality counters go to the report service and with which
// value: per space (connection) and counter id it keeps the counter rule, and
// per peer a running aggregate and the times of recent reports; what the
// rules and report levels allow goes to the link with its value replaced by
// the aggregate.
//
//   ReportCounterCenter centre(config_service);
//   centre.link = [&](std::list<CounterRecord>& list) { send(list); };
//   centre.ReportCounters(counters);           // on the major worker
//   std::string payload = ReportCounterCenter::BuildCounterPayload(list);

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/reporter/report_id_tables.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_rules.h"

namespace qovix {
namespace rtc {

class IConfigService;

struct CounterRecord {
  std::string sid;
  uint32_t context_b = 0;  // the call's channel id
  uint32_t context_a = 0;  // the call's gateway number
  uint32_t peer = 0;
  int32_t reserved = 0;
  int32_t id = 0;
  int64_t lts = 0;  // wall-clock ms
  int32_t value = -1;
  uint64_t space_id = 0;
  uint8_t quiet = 0;
  uint8_t periodic = 0;
  uint8_t urgent = 0;

  bool forced() const { return quiet == 0 && (periodic != 0 || urgent != 0); }
};

// Thread: the major worker (the converters' task and the configuration
// observer both run there).
class ReportCounterCenter {
 public:
  static constexpr int32_t kCounterReportLevel = 20;
  using Link = std::function<void(std::list<CounterRecord>& list)>;

  // `config` may be null: only the built-in rules apply. `tick_ms` gives
  // monotonic milliseconds for the rule windows (empty: the runtime's).
  explicit ReportCounterCenter(IConfigService* config,
                               std::function<int64_t()> tick_ms = std::function<int64_t()>());
  ~ReportCounterCenter();
  ReportCounterCenter(const ReportCounterCenter&) = delete;
  ReportCounterCenter& operator=(const ReportCounterCenter&) = delete;

  // Judges one space's list and passes the survivors on; `list` is not
  // changed.
  // NOLINTNEXTLINE(readability-identifier-naming)
  void ReportCounters(std::list<CounterRecord> list);
  // The same, judging `list` in place: the records held back move to
  // `held_back` (erased when it is null), and `list` keeps the survivors,
  // so a caller may use the nodes again.
  // NOLINTNEXTLINE(readability-identifier-naming)
  void ReportCountersInPlace(std::list<CounterRecord>* list, std::list<CounterRecord>* held_back);
  // Re-reads the configured rules and re-applies them to every space.
  void LoadConfigRules();  // NOLINT(readability-identifier-naming)
  // Forgets a space that ended (its rules, aggregates and histories).
  void eraseSpace(uint64_t space_id);
  std::vector<uint64_t> spaceIds() const;

  // The envelope (id 1) around an io.qovix.pb.counter.Counter of the list.
  static std::string BuildCounterPayload(  // NOLINT(readability-identifier-naming)
      const std::list<CounterRecord>& list);
  // The built-in rule text.
  static std::string DefaultRulesJson();       // NOLINT(readability-identifier-naming)
  static int32_t ToRealCounterId(int32_t id);  // NOLINT(readability-identifier-naming)

  // The rule a space's counter id is judged by; null before its space.
  const ReportRule* ruleOf(uint64_t space_id, int32_t id) const;

  Link link;

 private:
  struct CounterState {
    CounterRecord record;
    int32_t last_reported = -1;
    // Monotonic times of the reports in the current window, oldest first,
    // and the newest report's own wall-clock time (for the order check).
    std::vector<int64_t> sent_times;
    int64_t newest_sent_lts = 0;
    uint32_t sample_count = 0;
    int64_t sum = 0;
    int64_t max = 0;
    int64_t mean = 0;
    int64_t last = 0;
    void reset();
  };
  struct CounterSlot {
    std::unordered_map<uint32_t, CounterState> states;
    ReportRule rule;
    uint32_t current_peer = 0;
    bool info_resolved = false;
    CounterInfo info;
    void takeRule(const ReportRule& new_rule);
  };
  using SlotMap = std::unordered_map<int32_t, CounterSlot>;

  int64_t tick() const;
  void ApplyRules(uint64_t space_id);                                  // NOLINT
  void ApplyRule(int32_t id, const ReportRule& rule, SlotMap* slots);  // NOLINT
  CounterSlot& GetCounterSlot(int32_t id, SlotMap& slots);             // NOLINT
  bool Accept(CounterSlot& slot, CounterRecord& record, int64_t now);  // NOLINT
  // The state of the slot's current peer, which Accumulate sets.
  static CounterState& Accumulate(CounterSlot& slot, const CounterRecord& record);  // NOLINT
  static bool PassesRateRule(const CounterSlot& slot, const CounterState& state,    // NOLINT
                             int64_t now);
  static bool IsReportable(CounterSlot& slot, const CounterState& state);               // NOLINT
  static int32_t ReportValue(CounterSlot& slot, const CounterState& state);             // NOLINT
  static CounterInfo ResolveInfo(CounterSlot& slot, int32_t real_id);                   // NOLINT
  static void RecordSend(CounterState& state, int64_t lts, int64_t now, int32_t value,  // NOLINT
                         const ReportRule& rule);

  std::unordered_map<uint64_t, SlotMap> spaces_;
  ReportRule all_rule_;
  IConfigService* const config_;
  const std::function<int64_t()> tick_ms_;
  uint64_t observer_id_ = 0;
  const std::string default_rules_json_;
  std::string config_rules_json_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_COUNTER_CENTER_H_
