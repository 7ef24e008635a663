#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_EVENT_LISTENERS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_EVENT_LISTENERS_H_

// The process's registry of report-event listeners, held by the process
// globals. Report producers fill an event record on their own stack and
// notify the listeners; the event reporter, which the service adds at
// initialisation, is the one listener.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class IConfigService;
class IReportService;
struct ReportEventInfo;
using ReportEvent = ReportEventInfo;

class IReportEventListener {
 public:
  virtual ~IReportEventListener() = default;
  // The event lives only for the call.
  virtual void onReportEvent(const ReportEvent& event) = 0;
  // The same for a pointer, which may be null; a listener that does not
  // care about null events leaves them out.
  // NOLINTNEXTLINE(readability-identifier-naming)
  virtual void OnEvent(const ReportEvent* event) {
    if (event != nullptr) onReportEvent(*event);
  }
};

// Thread: any; the service adds and removes its reporter on the major
// worker, while the streaming kit and the live-stream link notify from
// their own threads.
class ReportEventListeners {
 public:
  // Each listener once; a null listener is ignored.
  void add(IReportEventListener* listener);
  void remove(IReportEventListener* listener);
  bool contains(IReportEventListener* listener) const;
  size_t size() const;
  // Calls every listener, in the registry's order, on the calling thread;
  // a listener may add or remove listeners meanwhile. A listener removed
  // on another thread while a notify is under way may still get that
  // event, so a listener is removed before it is destroyed and destroyed
  // only where no notify can be running.
  void notify(const ReportEvent& event);
  // Passes the pointer on as it is, null included.
  void notify(const ReportEvent* event);

 private:
  using Snapshot = std::shared_ptr<const std::vector<IReportEventListener*>>;
  void changed() REQUIRES(mutex_);

  mutable commons::Mutex mutex_;
  std::set<IReportEventListener*> listeners_ GUARDED_BY(mutex_);
  // The listeners as notify() walks them, rebuilt on every change, so that
  // a notify copies a pointer, not the set.
  Snapshot snapshot_ GUARDED_BY(mutex_);
  // Counts changes: a notify that sees none since its snapshot need not
  // check each listener is still registered.
  std::atomic<uint64_t> version_{0};
};

// Makes the event reporter the service adds at initialisation (none until
// the event reporting is installed).
using EventReporterMaker =
    std::function<std::unique_ptr<IReportEventListener>(IReportService*, IConfigService*)>;
void setEventReporterMaker(EventReporterMaker maker);
std::unique_ptr<IReportEventListener> makeEventReporter(IReportService* report_service,
                                                        IConfigService* config_service);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_EVENT_LISTENERS_H_
