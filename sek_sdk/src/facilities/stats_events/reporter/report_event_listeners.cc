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
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.insert(listener);
}

void ReportEventListeners::remove(IReportEventListener* listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.erase(listener);
}

bool ReportEventListeners::contains(IReportEventListener* listener) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listeners_.count(listener) != 0;
}

size_t ReportEventListeners::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listeners_.size();
}

void ReportEventListeners::notify(const ReportEvent& event) { notify(&event); }

void ReportEventListeners::notify(const ReportEvent* event) {
  // Listeners are called without the lock: a listener blocks (the event
  // reporter waits for the major worker) and may change the registry.
  std::vector<IReportEventListener*> snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot.assign(listeners_.begin(), listeners_.end());
  }
  for (IReportEventListener* listener : snapshot) {
    // One removed by an earlier listener is not called.
    if (contains(listener)) listener->OnEvent(event);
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
