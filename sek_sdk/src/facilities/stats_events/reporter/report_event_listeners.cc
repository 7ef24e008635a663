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
  commons::MutexLock lock(&mutex_);
  if (listeners_.insert(listener).second) changed();
}

void ReportEventListeners::remove(IReportEventListener* listener) {
  commons::MutexLock lock(&mutex_);
  if (listeners_.erase(listener) != 0) changed();
}

void ReportEventListeners::changed() {
  snapshot_ = std::make_shared<const std::vector<IReportEventListener*>>(listeners_.begin(),
                                                                         listeners_.end());
  version_.fetch_add(1);
}

bool ReportEventListeners::contains(IReportEventListener* listener) const {
  commons::MutexLock lock(&mutex_);
  return listeners_.count(listener) != 0;
}

size_t ReportEventListeners::size() const {
  commons::MutexLock lock(&mutex_);
  return listeners_.size();
}

void ReportEventListeners::notify(const ReportEvent& event) { notify(&event); }

void ReportEventListeners::notify(const ReportEvent* event) {
  // Listeners are called without the lock: a listener blocks (the event
  // reporter waits for the major worker) and may change the registry.
  Snapshot snapshot;
  uint64_t version = 0;
  {
    commons::MutexLock lock(&mutex_);
    snapshot = snapshot_;
    version = version_.load();
  }
  if (!snapshot) return;
  for (IReportEventListener* listener : *snapshot) {
    // One removed meanwhile (by an earlier listener) is not called.
    if (version_.load() != version && !contains(listener)) continue;
    listener->OnEvent(event);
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
