#include "sek_sdk/src/facilities/stats_events/call_reporter/call_quality_hook.h"

#include <utility>
#include <vector>

#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/relay_receive/stream_receive_calculator.h"
#include "sek_sdk_private/src/call_types/call_types.h"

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
  // The data streams' give-ups on missing packets (the receive cache's
  // report: the sender's uid, the stream, the error code, the packets missed
  // and those still held).
  context.streamMessageErrorSignal.connect(
      this, [this](uint32_t uid, uint16_t stream, int32_t code, int32_t missed, int32_t cached) {
        CacheReport report;
        report.value = static_cast<int32_t>(uid);
        report.stream = stream;
        report.kind = code;
        report.valueD = missed;
        report.valueE = cached;
        reporter_.onCacheReport(report);
      });
  context.pravikCounterSignal.connect(
      this, [this](uint32_t uid, const std::vector<CounterPair>& counters) {
        QualityCounterReport report;
        report.uid = uid;
        report.counters.reserve(counters.size());
        for (const CounterPair& pair : counters) report.counters.emplace_back(pair.id, pair.value);
        reporter_.onCustomCounters(&report);
      });
  // The media-relay link's send rate of the last second (kbit/s, its
  // re-transferred packets counted with their headers), emitted above 1.
  context.rexferRateSignal.connect(this, [this](int32_t kbps) { reporter_.onSendBitrate(kbps); });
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
