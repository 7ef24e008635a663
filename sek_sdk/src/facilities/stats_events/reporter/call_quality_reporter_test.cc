#include "sek_sdk/src/facilities/stats_events/reporter/call_quality_reporter.h"

#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_rates.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

// Counts the reporter's registrations.
class CountingCollector : public InertStatsCollector {
 public:
  void addCallQualityReporter(CallQualityReporter* reporter) override { added.push_back(reporter); }
  void removeCallQualityReporter(CallQualityReporter* reporter) override {
    removed.push_back(reporter);
  }
  std::vector<CallQualityReporter*> added;
  std::vector<CallQualityReporter*> removed;
};

TEST(CallQualityReporterTest, StreamFilterKeepsStreamsOneToSixAndFlaggedOnes) {
  struct Case {
    uint16_t stream;
    bool kept;
    uint32_t key;
  };
  const Case cases[] = {
      {0, false, 0},          {1, true, 0},      {6, true, 5},       {7, false, 0},
      {0x2003, true, 0x2002}, {0x8002, true, 1}, {0x4000, false, 0}, {0x2000, true, 0x1FFF},
  };
  for (const Case& c : cases) {
    uint32_t key = 12345;
    EXPECT_EQ(CallQualityReporter::streamKey(c.stream, &key), c.kept) << c.stream;
    if (c.kept) {
      EXPECT_EQ(key, c.key) << c.stream;
    }
  }
}

TEST(CallQualityReporterTest, WindowsTakeAndRestartEmpty) {
  auto collector = std::make_shared<CountingCollector>();
  int64_t now = 5000;
  {
    CallQualityReporter reporter(0xABCDEF, collector, nullptr, [&] { return now; });
    ASSERT_EQ(collector->added.size(), 1u);

    CallQualityRecord empty = reporter.takeStats();
    EXPECT_EQ(empty.sendBitrateAverage, -1);  // no sample: -1
    EXPECT_EQ(empty.spaceId, 0xABCDEFu);

    // Each take restarts the mean; the prefixes of 100, 200, 301 give
    // 100, 150 and 200 (integer division at every step).
    const int rates[] = {100, 200, 301};
    const int averages[] = {100, 150, 200};
    for (int n = 1; n <= 3; ++n) {
      for (int j = 0; j < n; ++j) reporter.onSendBitrate(rates[j]);
      EXPECT_EQ(reporter.takeStats().sendBitrateAverage, averages[n - 1]);
    }

    CacheReport cache;
    cache.value = 9;
    cache.stream = 0x2003;
    cache.kind = 117;
    cache.valueD = 4;
    cache.valueE = 5;
    reporter.onCacheReport(cache);
    cache.value = 10;
    reporter.onCacheReport(cache);  // same millisecond: replaces
    cache.stream = 0;
    reporter.onCacheReport(cache);  // dropped

    ListenerStatsRecord listener;
    listener.receivedKbps = 480;
    listener.packetRate = 50;
    listener.delayP95Ms = 70;
    listener.extraDelayMs = 30;
    listener.lostPercent = 3;
    reporter.onListenerStats(11, 2, listener);
    reporter.onListenerStats(11, 7, listener);  // dropped

    QualityCounterReport first{1, {{207, 5}, {213, 6}}};
    QualityCounterReport second{2, {{300, 7}}};
    reporter.onCustomCounters(&first);
    reporter.onCustomCounters(&second);  // same millisecond: one entry
    reporter.onCustomCounters(nullptr);

    const QualityWindows windows = CallQualityReporter::buildWindows(reporter.takeStats());
    ASSERT_EQ(windows.cacheSamples.size(), 1u);
    const QualityCacheSample& sample = windows.cacheSamples.at(0x2002).at(now);
    EXPECT_EQ(sample.value, 10);
    EXPECT_EQ(sample.kind, 117);
    EXPECT_EQ(sample.valueE, 5);
    ASSERT_EQ(windows.listenerSamples.size(), 1u);
    const QualityListenerSample& heard = windows.listenerSamples.at(1).at(now);
    EXPECT_EQ(heard.uid, 11u);
    EXPECT_EQ(heard.delayMs, 100);
    EXPECT_EQ(heard.receivedKbps, 480);
    EXPECT_EQ(heard.lostPercent, 3);
    ASSERT_EQ(windows.counterSamples.size(), 3u);
    EXPECT_EQ(windows.counterSamples[2].id, 300);
    EXPECT_EQ(windows.counterSamples[0].timeMs, now);
    EXPECT_TRUE(windows.unusedSamples.empty());
    EXPECT_TRUE(windows.extraSamples.empty());

    CallQualityRecord again = reporter.takeStats();
    EXPECT_TRUE(again.cacheWindow.empty() && again.listenerWindow.empty() &&
                again.counterWindow.empty());
    EXPECT_EQ(again.sendBitrateAverage, -1);
  }
  ASSERT_EQ(collector->removed.size(), 1u);
  EXPECT_EQ(collector->removed[0], collector->added[0]);
}

TEST(CallQualityReporterTest, UntakenWindowsHoldAtMostTwoPeriods) {
  int64_t now = 0;
  CallQualityReporter reporter(1, nullptr, nullptr, [&] { return now; });
  QualityCounterReport counters{1, {{1, 1}}};
  // Nothing takes the windows for a minute: one sample every 100 ms.
  for (now = 0; now < 60000; now += 100) {
    CacheReport cache;
    cache.stream = 1;
    reporter.onCacheReport(cache);
    reporter.onCustomCounters(&counters);
  }
  CallQualityRecord taken = reporter.takeStats();
  const size_t kept = taken.cacheWindow.at(0).size();
  EXPECT_LE(kept, static_cast<size_t>(2 * CallQualityReporter::kPeriodMs / 100 + 1));
  EXPECT_GE(kept, static_cast<size_t>(CallQualityReporter::kPeriodMs / 100));
  EXPECT_EQ(taken.counterWindow.size(), kept);
  for (const auto& item : taken.cacheWindow.at(0)) {
    EXPECT_GE(item.first, now - 2 * CallQualityReporter::kPeriodMs);
  }
}

TEST(CallQualityReporterTest, SamplesFromOtherThreadsAreHandedToTheWorker) {
  testing::TestWorker worker;
  auto reporter =
      std::make_unique<CallQualityReporter>(1, nullptr, worker.shared(), [] { return 7; });
  std::vector<std::thread> emitters;
  for (int t = 0; t < 4; ++t) {
    emitters.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        QualityCounterReport report{static_cast<uint32_t>(t), {{t, i}}};
        reporter->onCustomCounters(&report);
        reporter->onSendBitrate(100);
      }
    });
  }
  size_t counted = 0;
  for (int round = 0; round < 20; ++round) {
    worker.run([&] {
      CallQualityRecord taken = reporter->takeStats();
      for (const auto& entry : taken.counterWindow) counted += entry.second.counters.size();
    });
  }
  for (std::thread& emitter : emitters) emitter.join();
  worker.run([&] {
    CallQualityRecord taken = reporter->takeStats();
    for (const auto& entry : taken.counterWindow) counted += entry.second.counters.size();
  });
  EXPECT_EQ(counted, 400u);
  worker.run([&] { reporter.reset(); });
}

TEST(StatsRatesTest, RulesOverPairs) {
  struct Case {
    int32_t current;
    int32_t previous;
    int32_t rate;
    uint32_t urate;
    int32_t diff;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},  // (0 + 1) / 2
      {1, 0, 1, 1, 1},
      {100, 40, 30, 30, 60},
      {0, 5, -2, 0x7FFFFFFEu, -5},      // went down: negative, large unsigned
      {INT32_MIN, INT32_MAX, 1, 1, 1},  // wraps in 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stats_rates::rate(c.current, c.previous), c.rate) << c.current << " " << c.previous;
    EXPECT_EQ(
        stats_rates::urate(static_cast<uint32_t>(c.current), static_cast<uint32_t>(c.previous)),
        c.urate);
    EXPECT_EQ(stats_rates::diff(c.current, c.previous), c.diff);
  }
  EXPECT_EQ(stats_rates::rate(int64_t{1} << 40, int64_t{0}), (int64_t{1} << 39));
  EXPECT_EQ(stats_rates::rate32((int64_t{1} << 33) + 7, 0), 4);  // low half of 2^32 + 4
  EXPECT_EQ(stats_rates::scaled(10.0, 8.0), 150);                // (2 + 1) x 0.5 x 100
  EXPECT_EQ(stats_rates::pct(0.25f, 0.0f), 25);
  EXPECT_EQ(stats_rates::avg(300, 100, 5, 1), 50);  // rate 100 / rate 2
  EXPECT_EQ(stats_rates::avg(300, 100, 1, 1), 0);   // no item in the period
  EXPECT_EQ(stats_rates::avg(300, 100, 0, 1), 0);   // count went down
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
