// The join's statistics logger: tick intervals, refresh decisions, rates,
// error codes, loss windows, the transport counters and the text formats.
#include "sek_sdk_private/src/call_engine/call_stats_logger.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int64_t kStart = 100000;

class CallStatsLoggerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    CallServices services;
    services.createTimer = [](const std::function<void()>&, uint64_t, bool) -> commons::IoTimerPtr {
      return nullptr;
    };
    context_ = std::make_unique<CallContext>(&engine_, &notification_, services);
    context_->statsTickSignal.connect(
        &listener_, [this](bool first, int32_t interval) { ticks_.emplace_back(first, interval); });
    context_->statsReportSignal.connect(
        &listener_, [this](int32_t interval) { refreshes_.push_back(interval); });
  }
  void TearDown() override {
    logger_.reset();
    context_.reset();
  }
  BasicCallStatsLogger& make() {
    CallStatsSources sources;
    sources.tickMs = [this] { return tick_; };
    sources.nowMs = [this] { return tick_ + 1000000; };
    sources.traffic = [this] { return traffic_; };
    sources.settling = [this] { return settling_; };
    logger_ = std::make_unique<BasicCallStatsLogger>(*context_, std::move(sources));
    return *logger_;
  }
  // Ticks `after_ms` after the previous tick.
  void tickAfter(int64_t after_ms, bool force = false) {
    tick_ += after_ms;
    logger_->tick(force);
  }
  QualityRecord quality(uint32_t received, uint32_t expected) {
    QualityRecord record;
    for (QualitySample& sample : record.samples) {
      sample.received = received;
      sample.expected = expected;
      sample.timeMs = static_cast<uint64_t>(tick_);
    }
    return record;
  }

  base::ParameterEngine engine_;
  testing::FakeEngineNotification notification_;
  std::unique_ptr<CallContext> context_;
  std::unique_ptr<BasicCallStatsLogger> logger_;
  SignalSubscriber listener_;
  int64_t tick_ = kStart;
  TrafficTotals traffic_;
  bool settling_ = false;
  std::vector<std::pair<bool, int32_t>> ticks_;
  std::vector<int32_t> refreshes_;
};

TEST_F(CallStatsLoggerFixture, TickIntervalsAndJitter) {
  BasicCallStatsLogger& logger = make();
  struct Step {
    int64_t after;
    int32_t interval;
    uint32_t jitter;
  };
  const std::vector<Step> steps = {
      {0, 2000, 0},  // the first tick
      {2000, 2000, 0},
      {1500, 1500, 500},
      {0, 1, 1999},  // two ticks in one millisecond
  };
  for (const Step& step : steps) {
    tickAfter(step.after);
    ASSERT_FALSE(ticks_.empty());
    EXPECT_EQ(ticks_.back().second, step.interval) << step.after;
    EXPECT_EQ(logger.jitter(), step.jitter) << step.after;
  }
  EXPECT_TRUE(ticks_.front().first);
  EXPECT_FALSE(ticks_.back().first);
}

TEST_F(CallStatsLoggerFixture, RefreshDecisions) {
  make();
  tickAfter(0);  // chooses a refresh, skipped: none before
  EXPECT_TRUE(refreshes_.empty());
  tickAfter(2000);  // not forced, not settling
  EXPECT_TRUE(refreshes_.empty());
  tick_ -= 2000;
  tickAfter(2500, true);  // forced 2500 ms after the last refresh: no
  EXPECT_TRUE(refreshes_.empty());
  tickAfter(500, true);  // 3000: yes
  EXPECT_EQ(refreshes_, std::vector<int32_t>{3000});
  tickAfter(2000);
  settling_ = true;
  tickAfter(2000);  // the quick-report window refreshes at every tick
  EXPECT_EQ(refreshes_, (std::vector<int32_t>{3000, 4000}));
  settling_ = false;
  tickAfter(6001);
  EXPECT_EQ(refreshes_.back(), 6001);
}

TEST_F(CallStatsLoggerFixture, RatesAndTheApplicationRecord) {
  BasicCallStatsLogger& logger = make();
  context_->setLinkValue(81);
  context_->setLinkUp(true);
  auto peers = std::make_shared<testing::FakePeerManager>();
  peers->peers = {11, 12, 13};
  context_->setPeerManager(peers);
  tickAfter(0);
  EXPECT_EQ(logger.txKBitRate(), 0);  // the first tick only takes snapshots
  traffic_.bytesSent = 250000;
  traffic_.bytesReceived = 125000;
  traffic_.packetsSent = 100;
  logger.addAudioBytes(true, 25000, false);
  logger.addVideoBytes(false, 50000, true);
  logger.addSentBytes(500);
  tickAfter(2000);
  EXPECT_EQ(logger.txKBitRate(), 1000);
  EXPECT_EQ(logger.rxKBitRate(), 500);
  EXPECT_EQ(logger.txPacketRate(), 50);
  EXPECT_EQ(logger.audioSentKBitRate(), 100);
  EXPECT_EQ(logger.peerSentKBitRate(), 2);
  CallStatsRecord record;
  logger.fillCallStats(record);
  EXPECT_EQ(record.txBytes, 250000u);
  EXPECT_EQ(record.rxVideoBytes, 50000u);
  EXPECT_EQ(record.rxVideoKBitRate, 200);
  EXPECT_EQ(record.txAudioKBitRate, 100);
  EXPECT_EQ(record.lastmileDelay, 40);
  EXPECT_EQ(record.userCount, 4);
  EXPECT_EQ(record.duration, 2u);
  context_->setLinkUp(false);
  logger.fillCallStats(record);
  EXPECT_EQ(record.userCount, 0);
}

// The counters' first period starts at the refresh that opened it: what
// went before (the join's traffic) is not spread over it.
TEST_F(CallStatsLoggerFixture, FirstCounterRatesCoverTheirOwnPeriod) {
  BasicCallStatsLogger& logger = make();
  traffic_.bytesSent = 100000;
  traffic_.bytesReceived = 50000;
  tickAfter(2000);  // opens the period, refreshes nothing
  EXPECT_TRUE(refreshes_.empty());
  traffic_.bytesSent += 250000;
  traffic_.bytesReceived += 125000;
  settling_ = true;
  tickAfter(2000);
  ASSERT_EQ(refreshes_, std::vector<int32_t>{2000});
  EXPECT_EQ(logger.counter(36), 1000);
  EXPECT_EQ(logger.counter(37), 500);
  EXPECT_EQ(logger.counter(36), logger.txKBitRate());
}

// The worker's counters are read from where they stood at the start, and
// their wrap past 2^32 during the call still reads as growth.
TEST_F(CallStatsLoggerFixture, TrafficCountsFromTheStartAcrossTheCountersWrap) {
  traffic_.bytesReceived = 0xFFFFF000u;
  traffic_.packetsReceived = 0xFFFFFFF0u;
  traffic_.dropped = 3;
  BasicCallStatsLogger& logger = make();
  tickAfter(0);
  CallStatsRecord record;
  logger.fillCallStats(record);
  EXPECT_EQ(record.rxBytes, 0u);
  traffic_.bytesReceived = 0x1000u;
  traffic_.packetsReceived = 0x10u;
  traffic_.dropped = 5;
  tickAfter(2000);
  logger.fillCallStats(record);
  EXPECT_EQ(record.rxBytes, 0x2000u);
  EXPECT_EQ(logger.rxKBitRate(), 32);
  tickAfter(6001);  // a refresh: 32 packets in 8001 ms since the start
  EXPECT_EQ(logger.counter(41), 3);
  EXPECT_EQ(logger.counter(197), 2);
}

TEST_F(CallStatsLoggerFixture, ErrorCodesKeptAndReported) {
  BasicCallStatsLogger& logger = make();
  for (int32_t code = 1; code <= 102; ++code) logger.recordCode(code);
  ASSERT_EQ(logger.codes().size(), 101u);
  EXPECT_EQ(logger.codes().front(), 2);  // the 102nd pushed out the first
  tickAfter(0);
  tickAfter(6001);
  EXPECT_EQ(logger.counter(18), 102);
  EXPECT_EQ(logger.counter(180), 101);
  EXPECT_EQ(logger.counter(181), 100);
  EXPECT_TRUE(logger.codes().empty());
  logger.recordCode(7);
  tickAfter(6001);
  EXPECT_EQ(logger.counter(18), 7);
  EXPECT_EQ(logger.counter(180), -1);
  tickAfter(6001);
  EXPECT_EQ(logger.counter(18), -1);
}

TEST_F(CallStatsLoggerFixture, LossOfTheQualityWindows) {
  BasicCallStatsLogger& logger = make();
  tickAfter(0);
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> samples;  // (received, expected)
    int32_t loss;
  };
  const std::vector<Case> cases = {
      {{{40, 44}, {40, 45}}, 0},  // 89 expected: too few
      {{{45, 50}, {45, 50}}, 10},
      {{{100, 90}}, 0},  // more received than expected
  };
  for (const Case& c : cases) {
    for (const auto& sample : c.samples) {
      tick_ += 1;  // each sample with a time of its own
      context_->serverSyncSignal.emit(quality(sample.first, sample.second));
    }
    tickAfter(6001);
    for (int32_t id : {500, 501, 502, 503}) EXPECT_EQ(logger.counter(id), c.loss) << id;
  }
  // A sample repeated with its time counts once; one older than the
  // refresh interval is dropped.
  QualityRecord old = quality(0, 1000);
  for (QualitySample& sample : old.samples) sample.timeMs -= 1;  // before the last refresh
  context_->serverSyncSignal.emit(old);
  tick_ += 6001;
  context_->serverSyncSignal.emit(quality(80, 100));
  context_->serverSyncSignal.emit(quality(80, 100));
  logger.tick(false);
  EXPECT_EQ(logger.counter(501), 20);
  CallStatsRecord record;
  logger.fillCallStats(record);
  EXPECT_EQ(record.txPacketLossRate, 20u);
  EXPECT_EQ(record.rxPacketLossRate, 20u);
}

TEST_F(CallStatsLoggerFixture, TransportModeSelectsItsCounters) {
  for (bool transport : {false, true}) {
    ASSERT_EQ(context_->getCallParameterHelper().setBool("rtc.new_kem", transport), 0);
    BasicCallStatsLogger& logger = make();
    tick_ += 10000;
    tickAfter(0);
    QualityRecord record = quality(95, 100);
    record.transportValues[0] = 11;
    record.transportValues[1] = 12;
    context_->serverSyncSignal.emit(record);
    tickAfter(6001);
    for (int32_t id : {541, 542, 543, 549, 515, 516, 517, 518, 519, 520})
      EXPECT_EQ(logger.hasCounter(id), transport) << id;
    for (int32_t id : {500, 501, 502, 503}) EXPECT_EQ(logger.hasCounter(id), !transport) << id;
    if (transport) {
      EXPECT_EQ(logger.counter(516), 5);
      EXPECT_EQ(logger.counter(520), 11);
      EXPECT_EQ(logger.counter(519), 12);
    }
  }
}

TEST_F(CallStatsLoggerFixture, TransportValuesAndCounterUpdates) {
  BasicCallStatsLogger& logger = make();
  context_->kemEvent124Signal.emit(0x00020001, 0x00040003, 0x00060005);
  const std::vector<std::pair<int32_t, int32_t>> expected = {{544, 1}, {548, 2}, {546, 3},
                                                             {545, 4}, {547, 5}, {563, 6}};
  for (const auto& item : expected) EXPECT_EQ(logger.counter(item.first), item.second);
  context_->counterSignal.emit(std::vector<CounterEntry>{{9, -5, 0}, {9, -7, 1}, {9, 3, 2}});
  EXPECT_EQ(logger.counter(9), -2);  // raising to -7 keeps -5
  CounterReport report = logger.takeCounterReport();
  EXPECT_EQ(report.counters.size(), 7u);
}

TEST(CallStatsFormatTest, DurationsAndByteSizes) {
  const std::vector<std::pair<uint32_t, std::string>> durations = {
      {3725, "1h2m5s"}, {65, "1m5s"}, {59, "59s"}, {3600, "1h0m0s"}};
  for (const auto& d : durations)
    EXPECT_EQ(BasicCallStatsLogger::formatDuration(d.first), d.second);
  const std::vector<std::pair<uint32_t, std::string>> sizes = {{1536, "1.512K"},
                                                               {512, "512"},
                                                               {2 * 1048576 + 3 * 1024, "2.3M"},
                                                               {1048576, "1.0M"},
                                                               {1024, "1.0K"}};
  for (const auto& s : sizes) EXPECT_EQ(BasicCallStatsLogger::formatByteSize(s.first), s.second);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
