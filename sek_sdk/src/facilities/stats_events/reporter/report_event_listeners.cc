#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"

#include <vector>

#include "sek_sdk/src/utils/object/maker_slot.h"

namespace qovix {
namespace rtc {

namespace {

commons::MakerSlot<std::unique_ptr<IReportEventListener>(IReportService*, IConfigService*)>&
eventReporterMakers() {
  static commons::MakerSlot<std::unique_ptr<IReportEventListener>(IReportService*, IConfigService*)>
      slot;
  return slot;
}

}  // namespace

void ReportEventListeners::add(IReportEventListener* listener) {
  if (listener == nullptr) return;
  listeners_.insert(listener);
}

void ReportEventListeners::remove(IReportEventListener* listener) { listeners_.erase(listener); }

bool ReportEventListeners::contains(IReportEventListener* listener) const {
  return listeners_.count(listener) != 0;
}

size_t ReportEventListeners::size() const { return listeners_.size(); }

void ReportEventListeners::notify(const ReportEvent& event) {
  std::vector<IReportEventListener*> snapshot(listeners_.begin(), listeners_.end());
  for (IReportEventListener* listener : snapshot) {
    // One removed by an earlier listener is not called.
    if (listeners_.count(listener) != 0) listener->onReportEvent(event);
  }
}

void setEventReporterMaker(EventReporterMaker maker) {
  eventReporterMakers().install(std::move(maker));
}

std::unique_ptr<IReportEventListener> makeEventReporter(IReportService* report_service,
                                                        IConfigService* config_service) {
  return eventReporterMakers().make(report_service, config_service);
}

}  // namespace rtc
}  // namespace qovix
