// The call's quality hook: its reporter carries the call's report space id,
// is registered with the collector for exactly the hook's life, and its
// takes hand the samples the call's signals feed it to the bundle.

#include "sek_sdk/src/facilities/stats_events/call_reporter/call_quality_hook.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/relay_receive/stream_receive_calculator.h"
#include "sek_sdk_private/src/call_types/call_types.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

class CountingCollector : public InertStatsCollector {
 public:
  void addCallQualityReporter(CallQualityReporter* reporter) override { added.push_back(reporter); }
  void removeCallQualityReporter(CallQualityReporter* reporter) override {
    removed.push_back(reporter);
  }
  std::vector<CallQualityReporter*> added;
  std::vector<CallQualityReporter*> removed;
};

TEST(CallQualityHookTest, EachCallRegistersItsReporterUnderItsOwnSpaceForItsLife) {
  testing::TestWorker worker;
  worker.run([] {
    auto collector = std::make_shared<CountingCollector>();
    base::ParameterEngine engine;
    CallContext first(&engine, nullptr);
    CallContext second(&engine, nullptr);
    ASSERT_NE(first.reportSpaceId(), second.reportSpaceId());

    std::unique_ptr<ICallReportHook> a = makeCallQualityHook(first, collector, nullptr);
    std::unique_ptr<ICallReportHook> b = makeCallQualityHook(second, collector, nullptr);
    auto* hook_a = static_cast<CallQualityHook*>(a.get());
    auto* hook_b = static_cast<CallQualityHook*>(b.get());
    ASSERT_EQ(collector->added.size(), 2u);
    EXPECT_EQ(collector->added[0], &hook_a->reporter());
    EXPECT_EQ(collector->added[1], &hook_b->reporter());
    EXPECT_TRUE(collector->removed.empty());

    // Samples of one call stay with that call's take.
    hook_a->reporter().onSendBitrate(100);
    hook_a->reporter().onSendBitrate(200);
    CallQualityRecord taken_a = hook_a->reporter().takeStats();
    CallQualityRecord taken_b = hook_b->reporter().takeStats();
    EXPECT_EQ(taken_a.spaceId, static_cast<uint64_t>(first.reportSpaceId()));
    EXPECT_EQ(taken_b.spaceId, static_cast<uint64_t>(second.reportSpaceId()));
    EXPECT_EQ(taken_a.sendBitrateAverage, 150);
    EXPECT_EQ(taken_b.sendBitrateAverage, -1);

    CallQualityReporter* leaving = &hook_a->reporter();
    a.reset();
    ASSERT_EQ(collector->removed.size(), 1u);
    EXPECT_EQ(collector->removed[0], leaving);
    b.reset();
    EXPECT_EQ(collector->removed.size(), 2u);
  });
}

TEST(CallQualityHookTest, TheCallsSignalsFillTheWindows) {
  testing::TestWorker worker;
  worker.run([] {
    auto collector = std::make_shared<CountingCollector>();
    base::ParameterEngine engine;
    CallContext context(&engine, nullptr);
    std::unique_ptr<ICallReportHook> hook = makeCallQualityHook(context, collector, nullptr);
    auto* quality = static_cast<CallQualityHook*>(hook.get());

    StreamReceiveStats stats;
    stats.bitrate = 480;
    stats.delay95 = 60;
    stats.peerDelay = 40;
    stats.loss = 3;
    stats.packetRate = 50;
    context.dataStreamListenerStatsSignal.emit(7, 2, stats);  // stream 2: key 1
    context.dataStreamListenerStatsSignal.emit(7, 9, stats);  // outside the filter
    context.pravikCounterSignal.emit(8, std::vector<CounterPair>{{505, 12}, {506, 13}});
    // An ordered data stream's give-up: stream 0x4003 keeps key 2; a stream
    // outside the filter is dropped.
    context.streamMessageErrorSignal.emit(9, 0x4003, 117, 5, 11);
    context.streamMessageErrorSignal.emit(9, 0x4000, 117, 1, 1);
    // The link's send rates: integer means at every step.
    for (int32_t kbps : {100, 200, 301}) context.rexferRateSignal.emit(kbps);

    const QualityWindows windows =
        CallQualityReporter::buildWindows(quality->reporter().takeStats());
    ASSERT_EQ(windows.listenerSamples.size(), 1u);
    ASSERT_EQ(windows.listenerSamples.count(1), 1u);
    const QualityListenerSample& sample = windows.listenerSamples.at(1).begin()->second;
    EXPECT_EQ(sample.uid, 7u);
    EXPECT_EQ(sample.receivedKbps, 480);
    EXPECT_EQ(sample.delayMs, 100);  // extra delay + 95th percentile
    EXPECT_EQ(sample.lostPercent, 3);
    EXPECT_EQ(sample.packetRate, 50);
    ASSERT_EQ(windows.counterSamples.size(), 2u);
    EXPECT_EQ(windows.counterSamples[1].id, 506);
    EXPECT_EQ(windows.counterSamples[1].value, 13);
    ASSERT_EQ(windows.cacheSamples.size(), 1u);
    ASSERT_EQ(windows.cacheSamples.count(2), 1u);
    ASSERT_EQ(windows.cacheSamples.at(2).size(), 1u);
    const QualityCacheSample& cache = windows.cacheSamples.at(2).begin()->second;
    EXPECT_EQ(cache.value, 9);
    EXPECT_EQ(cache.kind, 117);
    EXPECT_EQ(cache.valueD, 5);
    EXPECT_EQ(cache.valueE, 11);
    EXPECT_EQ(windows.sendBitrateAverage, 200);

    // Once the hook is gone the signals reach nothing.
    hook.reset();
    context.pravikCounterSignal.emit(8, std::vector<CounterPair>{{505, 1}});
    context.streamMessageErrorSignal.emit(9, 0x4003, 117, 5, 11);
    context.rexferRateSignal.emit(100);
  });
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
