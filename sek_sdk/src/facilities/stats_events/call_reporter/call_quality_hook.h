#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_CALL_REPORTER_CALL_QUALITY_HOOK_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_CALL_REPORTER_CALL_QUALITY_HOOK_H_

// A call's quality reporter as the call manager owns it: a CallQualityReporter
// under the call's report space id, registered with the statistics
// collector for the life of the call, so that every bundle carries the
// call's quality windows. It hears the call context's data-stream listener
// statistics (per remote user and stream), the data streams' receive-cache
// give-ups (streamMessageErrorSignal), the application's own counters
// (pravikCounterSignal) and the media-relay link's send rate
// (rexferRateSignal); other emitters feed it through reporter().
//
//   services.makeCallQualityReporter = [](CallContext& context) {
//     return makeCallQualityHook(context, globals.statsCollector(), major);
//   };
//
// Thread: made, fed and destroyed on the call context's worker (the major
// worker); the collector takes the windows there too.

#include <memory>

#include "sek_sdk/src/facilities/stats_events/reporter/call_quality_reporter.h"
#include "sek_sdk_private/src/call_engine/call_report_hooks.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
class BaseWorker;
}
namespace rtc {

class CallContext;

class CallQualityHook : public ICallReportHook, public SignalSubscriber {
 public:
  CallQualityHook(CallContext& context, std::shared_ptr<StatsCollector> collector,
                  std::shared_ptr<commons::BaseWorker> worker);
  ~CallQualityHook() override;

  CallQualityReporter& reporter() { return reporter_; }

 private:
  CallQualityReporter reporter_;
};

std::unique_ptr<ICallReportHook> makeCallQualityHook(CallContext& context,
                                                     std::shared_ptr<StatsCollector> collector,
                                                     std::shared_ptr<commons::BaseWorker> worker);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_CALL_REPORTER_CALL_QUALITY_HOOK_H_
