#include "sek_sdk/src/facilities/stats_events/call_reporter/call_quality_hook.h"

#include <utility>

#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace rtc {

CallQualityHook::CallQualityHook(CallContext& context, std::shared_ptr<StatsCollector> collector,
                                 std::shared_ptr<commons::BaseWorker> worker)
    : reporter_(static_cast<uint64_t>(context.reportSpaceId()), std::move(collector),
                std::move(worker)) {}

// The reporter leaves the collector in its own destructor.
CallQualityHook::~CallQualityHook() = default;

std::unique_ptr<ICallReportHook> makeCallQualityHook(CallContext& context,
                                                     std::shared_ptr<StatsCollector> collector,
                                                     std::shared_ptr<commons::BaseWorker> worker) {
  return std::make_unique<CallQualityHook>(context, std::move(collector), std::move(worker));
}

}  // namespace rtc
}  // namespace qovix
