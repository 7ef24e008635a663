#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_RULES_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_RULES_H_

// Report rules: how many reports of one event (or counter) id a time window
// admits. One JSON rule document carries them:
//
//   {"data.report.event.all": {"id": -1, "report_count": 5, "report_interval": 60},
//    "data.report.event.3":   {"id": 3,  "report_count": 1, "report_interval": 10}}
//
//   std::unordered_map<int32_t, ReportRule> rules = ReportRuleBuilder::Parse(text, true);
//
// An EventRule judges the events of one id in one space. Its window runs on
// the monotonic clock: the history keeps the monotonic time each admitted
// event was judged, so a wall clock stepped back never holds reports up,
// while the events still carry their wall-clock `lts`.

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace qovix {
namespace rtc {

class IReportService;
struct ReportEventInfo;

struct ReportRule {
  // Inactive, 1 per 6 s.
  ReportRule() = default;
  ReportRule(bool active_value, uint32_t count, uint32_t interval_s, bool is_default_value)
      : active(active_value),
        report_count(count),
        report_interval(interval_s),
        is_default(is_default_value) {}

  // An inactive rule is always valid; an active one needs count and
  // interval within 10000.
  bool IsValid() const;  // NOLINT(readability-identifier-naming)
  // Whether `reports` within a window whose oldest report is `elapsed_ms`
  // old fill the window. The last 100 ms of a window count as passed.
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool IsLimitReached(uint32_t reports, uint32_t elapsed_ms) const;
  // Half the interval rounded up; 1 for an inactive or interval-0 rule.
  uint32_t SamplesPerWindow() const;  // NOLINT(readability-identifier-naming)

  bool operator==(const ReportRule& other) const {
    return active == other.active && report_count == other.report_count &&
           report_interval == other.report_interval && is_default == other.is_default;
  }

  bool active = false;
  uint32_t report_count = 1;     // 0 refuses everything while active
  uint32_t report_interval = 6;  // seconds; 0 switches the window off
  bool is_default = false;
};

constexpr int32_t kGlobalRuleId = -1;
constexpr uint32_t kMaxRuleValue = 10000;

// The rule of an EventRule before any is set, and the one that admits all.
inline ReportRule builtInRule() { return ReportRule(true, 1, 0, false); }
inline ReportRule defaultRule() { return ReportRule(false, 1, 0, false); }

class ReportRuleBuilder {
 public:
  // The rules of the document by id, the global one under kGlobalRuleId;
  // event rules when `for_events`, else counter rules. Invalid members are
  // skipped; an unparsable document gives no rules. Keeps no state.
  // NOLINTNEXTLINE(readability-identifier-naming)
  static std::unordered_map<int32_t, ReportRule> Parse(const std::string& document,
                                                       bool for_events);
};

// Major worker (inside the event reporter's tasks).
class EventRule {
 public:
  EventRule() = default;
  explicit EventRule(IReportService* sink) : sink_(sink) {}

  // An invalid rule is refused and changes nothing; a valid one restarts
  // the window.
  void SetRule(const ReportRule& rule);  // NOLINT(readability-identifier-naming)
  // Judges `event`, seen at monotonic time `now_ms`; an admitted event goes
  // to the sink (when there is one) and into the history. True when
  // admitted.
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool Apply(const ReportEventInfo* event, int64_t now_ms);

  void setSink(IReportService* sink) { sink_ = sink; }
  IReportService* sink() const { return sink_; }
  const ReportRule& rule() const { return rule_; }
  const std::deque<int64_t>& history() const { return history_; }

 private:
  void Record(int64_t now_ms);  // NOLINT(readability-identifier-naming)

  IReportService* sink_ = nullptr;
  ReportRule rule_ = builtInRule();
  // Monotonic ms of the admitted events, oldest first.
  std::deque<int64_t> history_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_RULES_H_
