#include "sek_sdk/src/facilities/stats_events/call_reporter/call_quality_hook.h"

#include <utility>
#include <vector>

#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_types.h"
#include "sek_sdk_private/src/call_engine/relay_receive/stream_receive_calculator.h"

namespace qovix {
namespace rtc {

CallQualityHook::CallQualityHook(CallContext& context, std::shared_ptr<StatsCollector> collector,
                                 std::shared_ptr<commons::BaseWorker> worker)
    : reporter_(static_cast<uint64_t>(context.reportSpaceId()), std::move(collector),
                std::move(worker)) {
  context.dataStreamListenerStatsSignal.connect(
      this, [this](uint32_t uid, uint16_t stream, const StreamReceiveStats& stats) {
        ListenerStatsRecord record;
        record.firstSequence = stats.firstSeq;
        record.expectedPackets = stats.expected;
        record.spanMs = stats.duration;
        record.windowStartMs = stats.beginTime;
        record.receivedKbps = stats.bitrate;
        record.valueB = stats.fastestOffset;
        record.valueC = stats.delay100;
        record.delayP95Ms = stats.delay95;
        record.delayP90Ms = stats.delay90;
        record.delayP80Ms = stats.delay80;
        record.delays.reserve(stats.list.size());
        for (uint32_t delay : stats.list) record.delays.push_back(static_cast<uint16_t>(delay));
        record.lateOver400Percent = stats.late400;
        record.lateOver800Percent = stats.late800;
        record.lostPercent = stats.loss;
        record.extraDelayMs = stats.peerDelay;
        record.packetRate = stats.packetRate;
        reporter_.onListenerStats(uid, stream, record);
      });
  context.pravikCounterSignal.connect(
      this, [this](uint32_t uid, const std::vector<CounterPair>& counters) {
        QualityCounterReport report;
        report.uid = uid;
        report.counters.reserve(counters.size());
        for (const CounterPair& pair : counters) report.counters.emplace_back(pair.id, pair.value);
        reporter_.onCustomCounters(&report);
      });
}

// The reporter leaves the collector in its own destructor.
CallQualityHook::~CallQualityHook() = default;

std::unique_ptr<ICallReportHook> makeCallQualityHook(CallContext& context,
                                                     std::shared_ptr<StatsCollector> collector,
                                                     std::shared_ptr<commons::BaseWorker> worker) {
  return std::make_unique<CallQualityHook>(context, std::move(collector), std::move(worker));
}

}  // namespace rtc
}  // namespace qovix
