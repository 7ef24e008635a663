#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_RTC_EVENT_REPORTER_PRAVIK_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_RTC_EVENT_REPORTER_PRAVIK_H_

// The quality-report event reporter: the one report-event listener. It
// judges every event on the major worker by the rules of the event's space
// and id and hands what passes to the report service, which converts and
// sends it. Each space (one per call) keeps its own rules, built from the
// rule document when the space's first event arrives and rebuilt whenever
// the configuration changes.
//
//   auto reporter = std::make_unique<EventReporterPravik>(report_service, config_service);
//   listeners->add(reporter.get());

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_rules.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace rtc {

struct EventReporterSettings {
  // How long a producer off the major worker waits for its event to be
  // judged before the event is dropped (and counted).
  int event_wait_ms = 2000;
  // Spaces kept at most; one more drops the least recently used.
  size_t max_spaces = 64;
  // Monotonic milliseconds; the steady clock when empty.
  std::function<int64_t()> monotonic_ms;
};

// Thread: the major worker owns the spaces, rules and the rule document;
// OnEvent may be called from any thread.
class EventReporterPravik : public IReportEventListener {
 public:
  static constexpr char kRulePlan[] = "tag.event_counter_report_rule";
  static constexpr char kRuleKey[] = "rtc.report_config";

  // `worker` runs everything; null takes the process's major worker.
  EventReporterPravik(IReportService* sink, IConfigService* config,
                      std::shared_ptr<commons::BaseWorker> worker = nullptr,
                      const EventReporterSettings& settings = EventReporterSettings());
  ~EventReporterPravik() override;
  EventReporterPravik(const EventReporterPravik&) = delete;
  EventReporterPravik& operator=(const EventReporterPravik&) = delete;

  void onReportEvent(const ReportEventInfo& event) override { OnEvent(&event); }
  // Blocks until the event is judged, or the wait runs out.
  void OnEvent(const ReportEventInfo* event) override;  // NOLINT(readability-identifier-naming)
  // Reads the rule document and re-applies a non-empty one to every space.
  void ReloadRules();  // NOLINT(readability-identifier-naming)

  // Events a producer gave up on (the worker busy past the wait, or gone).
  uint64_t droppedEvents() const { return dropped_events_.load(); }

  // For tests, on the major worker only.
  size_t spaceCount() const;
  const EventRule* ruleOf(int64_t space_id, int32_t event_id) const;

 private:
  // Everything the worker's tasks touch. A task may outlive the call that
  // queued it (a producer that stopped waiting), so it holds the core, not
  // the reporter; the destructor closes the core on the worker.
  class Core;

  std::shared_ptr<commons::BaseWorker> worker_;
  std::shared_ptr<Core> core_;
  const int event_wait_ms_;
  std::atomic<uint64_t> dropped_events_{0};
};

// Makes the service's initialisation create an EventReporterPravik on the
// process's major worker (setEventReporterMaker).
void installEventReporterPravik();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_RTC_EVENT_REPORTER_PRAVIK_H_
