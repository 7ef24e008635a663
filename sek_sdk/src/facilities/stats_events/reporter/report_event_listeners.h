#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_EVENT_LISTENERS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_EVENT_LISTENERS_H_

// The process's registry of report-event listeners, held by the process
// globals. Report producers fill an event record on their own stack and
// notify the listeners; the event reporter, which the service adds at
// initialisation, is the one listener.

#include <functional>
#include <memory>
#include <set>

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
};

// Major worker: the producers notify there, and the service adds and removes
// its reporter there.
class ReportEventListeners {
 public:
  // Each listener once; a null listener is ignored.
  void add(IReportEventListener* listener);
  void remove(IReportEventListener* listener);
  bool contains(IReportEventListener* listener) const;
  size_t size() const;
  // Calls every listener, in the registry's order; a listener may add or
  // remove listeners meanwhile.
  void notify(const ReportEvent& event);

 private:
  std::set<IReportEventListener*> listeners_;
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
