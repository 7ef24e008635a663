// The engine performance log: gateway targets by network, the second
// target from gateway answers, ping results into counter 120, the tick's
// counters and lines, the levels line and its record, and the statistics
// logger's use of it.
#include "sek_sdk_private/src/call_engine/engine_perf_logger.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_stats_logger.h"
#include "sek_sdk_private/src/call_types/tarv_result.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

// Records what the log asks of its pinger.
struct PingLog {
  std::vector<std::string> added;
  int stops = 0;
  PingResultCallback callback;
};

class RecordingPinger : public IGatewayPinger {
 public:
  explicit RecordingPinger(PingLog* log) : log_(log) {}
  int addAddress(const std::string& address, int interval_ms) override {
    EXPECT_EQ(interval_ms, 2000);
    log_->added.push_back(address);
    return 0;
  }
  void stop() override { ++log_->stops; }

 private:
  PingLog* log_;
};

PerfNetworkInfo network(int32_t type, const std::string& ipv4, const std::string& gateway4,
                        const std::string& ipv6 = "", const std::string& gateway6 = "") {
  PerfNetworkInfo info;
  info.type = type;
  info.ipv4 = ipv4;
  info.ipv4Gateway = gateway4;
  info.ipv6 = ipv6;
  info.ipv6Gateway = gateway6;
  return info;
}

class EnginePerfLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CallServices services;
    services.createTimer = [](const std::function<void()>&, uint64_t, bool) -> commons::IoTimerPtr {
      return nullptr;
    };
    context_ = std::make_unique<CallContext>(&engine_, &notification_, services);
    context_->counterSignal.connect(&listener_, [this](const std::vector<CounterEntry>& entries) {
      updates_.push_back(entries);
    });
    context_->enginePerformanceLogSignal.connect(
        &listener_, [this](const EnginePerfLogRecord& record) { records_.push_back(record); });
  }
  void TearDown() override {
    perf_.reset();
    context_.reset();
  }

  EnginePerfSources sources() {
    EnginePerfSources s;
    s.networkInfo = [this] { return network_; };
    s.makePinger = [this](PingResultCallback callback) -> std::unique_ptr<IGatewayPinger> {
      pings_.callback = std::move(callback);
      return std::make_unique<RecordingPinger>(&pings_);
    };
    s.sampleCpu = [this](uint32_t* total, uint32_t* application) {
      *total = total_cpu_;
      *application = application_cpu_;
      return true;
    };
    s.batteryLevel = [this] { return battery_; };
    s.reportCacheSize = [] { return 3u; };
    s.cores = [] { return 8; };
    s.onlineCores = [] { return 6; };
    s.cpuFrequencyKhz = [] { return 1800000; };
    return s;
  }
  EnginePerfLogger& make(EnginePerfSources s) {
    perf_ = std::make_unique<EnginePerfLogger>(*context_, std::move(s));
    return *perf_;
  }
  EnginePerfLogger& make() { return make(sources()); }

  // The value of `id` in the newest update list that names it; -1000 when
  // none does.
  int32_t lastUpdate(int32_t id, int32_t* mode = nullptr) const {
    for (auto list = updates_.rbegin(); list != updates_.rend(); ++list) {
      for (const CounterEntry& entry : *list) {
        if (entry.id != id) continue;
        if (mode != nullptr) *mode = entry.mode;
        return entry.value;
      }
    }
    return -1000;
  }

  base::ParameterEngine engine_;
  testing::FakeEngineNotification notification_;
  std::unique_ptr<CallContext> context_;
  std::unique_ptr<EnginePerfLogger> perf_;
  SignalSubscriber listener_;
  PerfNetworkInfo network_ = network(kNetworkWifi, "192.168.1.20", "192.168.1.1");
  PingLog pings_;
  uint32_t total_cpu_ = 0;
  uint32_t application_cpu_ = 0;
  int battery_ = 255;
  std::vector<std::vector<CounterEntry>> updates_;
  std::vector<EnginePerfLogRecord> records_;
};

TEST_F(EnginePerfLoggerTest, GatewayTargetByNetwork) {
  struct Case {
    const char* name;
    PerfNetworkInfo info;
    const char* target;
    bool pinged;
  };
  const Case cases[] = {
      {"wifi ipv4", network(kNetworkWifi, "192.168.1.20", "192.168.1.1"), "192.168.1.1", true},
      {"lan ipv4", network(kNetworkLan, "10.0.0.5", "10.0.0.1"), "10.0.0.1", true},
      // The type is not read at construction: a 4G gateway is pinged.
      {"4g ipv4", network(kNetworkMobile4G, "100.64.3.4", "100.64.0.1"), "100.64.0.1", true},
      {"wifi gateway 0.0.0.0", network(kNetworkWifi, "192.168.1.20", "0.0.0.0"), "", false},
      {"ipv6 only wifi", network(kNetworkWifi, "", "", "2001:db8::5", "fe80::1%wlan0"), "fe80::1",
       false},
      // IPv6 gateways are kept only on LAN and Wi-Fi.
      {"ipv6 only 4g", network(kNetworkMobile4G, "", "", "2001:db8::5", "fe80::1"), "", false},
      // A usable IPv4 address keeps the IPv4 gateway.
      {"dual stack", network(kNetworkWifi, "192.168.1.20", "192.168.1.1", "2001:db8::5", "fe80::1"),
       "192.168.1.1", true},
      {"link-local ipv6", network(kNetworkWifi, "", "", "fe80::5", "fe80::1"), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    network_ = c.info;
    pings_ = PingLog();
    EnginePerfLogger& perf = make();
    EXPECT_EQ(perf.gatewayTarget(), c.target);
    EXPECT_EQ(pings_.added,
              c.pinged ? std::vector<std::string>{c.target} : std::vector<std::string>{});
  }
}

TEST_F(EnginePerfLoggerTest, NetworkChangesStopAndChooseAgain) {
  EnginePerfLogger& perf = make();
  ASSERT_EQ(pings_.added, std::vector<std::string>{"192.168.1.1"});
  TarvResult answer;
  answer.wanAddress = "203.0.113.9";
  context_->gatewayResponseSignal.emit(answer);
  ASSERT_EQ(perf.secondTarget(), "203.0.113.9");

  // To 4G: every ping stops, nothing is chosen again.
  network_ = network(kNetworkMobile4G, "100.64.3.4", "100.64.0.1");
  context_->networkChangedSignal.emit(false, kNetworkWifi, kNetworkMobile4G);
  EXPECT_EQ(pings_.stops, 1);
  EXPECT_EQ(perf.gatewayTarget(), "");
  EXPECT_EQ(perf.secondTarget(), "");
  // Nor do gateway answers on a mobile network.
  context_->gatewayResponseSignal.emit(answer);
  EXPECT_EQ(perf.secondTarget(), "");
  EXPECT_EQ(pings_.added.size(), 2u);

  // Back on a LAN the new gateway is pinged.
  network_ = network(kNetworkLan, "10.0.0.5", "10.0.0.1");
  context_->networkChangedSignal.emit(false, kNetworkMobile4G, kNetworkLan);
  EXPECT_EQ(pings_.stops, 2);
  EXPECT_EQ(perf.gatewayTarget(), "10.0.0.1");
  EXPECT_EQ(pings_.added.back(), "10.0.0.1");
}

TEST_F(EnginePerfLoggerTest, SecondTargetFromGatewayAnswers) {
  EnginePerfLogger& perf = make();
  struct Case {
    const char* wan;
    int32_t code;
    const char* second;  // the second target afterwards
    bool pinged;
  };
  const Case cases[] = {
      {"203.0.113.9", kTarvRefused, "", false},  // a failed answer
      {"", kTarvSuccess, "", false},
      {"0.0.0.0", kTarvSuccess, "", false},
      {"gw.example.com", kTarvSuccess, "", false},
      {"203.0.113.9", kTarvSuccess, "203.0.113.9", true},
      {"203.0.113.9", kTarvSuccess, "203.0.113.9", false},  // the same again
      {"2001:db8::9", kTarvSuccess, "2001:db8::9", false},  // kept, not pinged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wan);
    const size_t before = pings_.added.size();
    TarvResult answer;
    answer.wanAddress = c.wan;
    answer.code = c.code;
    context_->gatewayResponseSignal.emit(answer);
    EXPECT_EQ(perf.secondTarget(), c.second);
    EXPECT_EQ(pings_.added.size(), before + (c.pinged ? 1 : 0));
    if (c.pinged) {
      EXPECT_EQ(pings_.added.back(), c.wan);
    }
  }
}

TEST_F(EnginePerfLoggerTest, WithoutGatewayRttNoPinger) {
  ASSERT_EQ(engine_.setParameters(R"({"rtc.gateway_rtt":false})"), 0);
  bool asked = false;
  EnginePerfSources s = sources();
  s.makePinger = [&asked](const PingResultCallback&) -> std::unique_ptr<IGatewayPinger> {
    asked = true;
    return nullptr;
  };
  EnginePerfLogger& perf = make(std::move(s));
  EXPECT_FALSE(asked);
  EXPECT_FALSE(perf.hasPinger());
  // The target is still chosen, and nothing pings it.
  EXPECT_EQ(perf.gatewayTarget(), "192.168.1.1");
  TarvResult answer;
  answer.wanAddress = "203.0.113.9";
  context_->gatewayResponseSignal.emit(answer);
  EXPECT_EQ(perf.secondTarget(), "");
}

TEST_F(EnginePerfLoggerTest, PingResultsRaiseCounter120) {
  make();
  TarvResult answer;
  answer.wanAddress = "203.0.113.9";
  context_->gatewayResponseSignal.emit(answer);
  ASSERT_TRUE(pings_.callback);
  struct Case {
    const char* address;
    bool timed_out;
    int ms;
    int32_t sent;  // the value of the single update; -1: none
  };
  const Case cases[] = {
      {"192.168.1.1", false, 12, 12},
      {"203.0.113.9", false, 40, 40},
      {"192.168.1.1", true, 3, 10000},  // a time-out counts as 10 s
      {"198.51.100.1", false, 7, -1},   // not a target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    updates_.clear();
    pings_.callback(c.address, c.timed_out, c.ms);
    if (c.sent < 0) {
      EXPECT_TRUE(updates_.empty());
      continue;
    }
    ASSERT_EQ(updates_.size(), 1u);
    ASSERT_EQ(updates_[0].size(), 1u);
    EXPECT_EQ(updates_[0][0].id, 120);
    EXPECT_EQ(updates_[0][0].value, c.sent);
    EXPECT_EQ(updates_[0][0].mode, 1);
  }
}

TEST_F(EnginePerfLoggerTest, CounterResetOrder) {
  make();
  updates_.clear();
  context_->counterResetSignal.emit();
  ASSERT_EQ(updates_.size(), 1u);
  std::vector<int32_t> ids;
  for (const CounterEntry& entry : updates_[0]) {
    EXPECT_EQ(entry.value, 0);
    EXPECT_EQ(entry.mode, 0);
    ids.push_back(entry.id);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{26, 27, 144, 30, 145, 32, 33, 34, 35, 105, 106, 107, 108,
                                       119, 120}));
}

TEST_F(EnginePerfLoggerTest, TickCountersLinesAndLevels) {
  testing::LogCapture log;
  total_cpu_ = 9500;
  application_cpu_ = 1234;
  // Record A is the worker's queue: pending, picked, average, largest wait.
  context_->enginePerformanceSignalA.connect(&listener_, [](EnginePerformanceRecord& record) {
    record.pendingTasks = 4;
    record.pickedTasks = 9;
    record.maxWaitMs = 11;
  });
  EnginePerfLogger& perf = make();
  // The first levels line comes at construction, with nothing measured.
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].recordingLevel, 0);
  perf.setRecordingValue(44);
  perf.setPlayoutValue(49);
  for (int ms : {10, 10, 10}) perf.addProcessingTime(EnginePerfLogger::kAudioSent, ms);
  perf.addProcessingTime(EnginePerfLogger::kVideoReceived, 10);
  perf.setTimerJitter(0);
  perf.tick(2000);

  // The first tick writes no levels line.
  EXPECT_EQ(records_.size(), 1u);
  const std::map<int32_t, std::pair<int32_t, int32_t>> expected = {
      {26, {12, 0}},   {27, {95, 0}}, {144, {8, 1}}, {30, {6, 0}},    {145, {200, 0}},
      {31, {1800, 0}}, {32, {9, 2}},  {33, {11, 1}}, {34, {4, 1}},    {35, {0, 1}},
      {105, {500, 0}}, {106, {0, 0}}, {107, {0, 0}}, {108, {500, 0}}, {173, {3, 1}},
  };
  for (const auto& item : expected) {
    int32_t mode = -1;
    EXPECT_EQ(lastUpdate(item.first, &mode), item.second.first) << item.first;
    EXPECT_EQ(mode, item.second.second) << item.first;
  }
  EXPECT_EQ(lastUpdate(179), -1000);  // no battery reading
  EXPECT_EQ(perf.maxTotalCpu(), 9500u);

  // The second tick writes the line of both ticks' levels; the frames were
  // counted once.
  battery_ = 80;
  perf.setRecordingValue(49);
  perf.tick(2000);
  ASSERT_EQ(records_.size(), 2u);
  const EnginePerfLogRecord& record = records_[1];
  EXPECT_EQ(record.recordingLevel, 3);  // the worse of poor and excellent
  EXPECT_EQ(record.playoutLevel, 1);
  EXPECT_EQ(record.systemLevel, 2);  // pickup 11
  EXPECT_EQ(record.cpuSlotLevel, 0);
  EXPECT_EQ(record.averages[0], 0);
  EXPECT_EQ(lastUpdate(179), 80);
  // The log is read once, at the end.
  EXPECT_EQ(log.count("[ep] sdk audio tx/rx time 500/0 video tx/rx time 0/500 ms/50 frames, "
                      "total 20 ms"),
            1)
      << log.text();
  // Levels are taken before the records are filled: the first tick reads
  // the zeroed records, the second the first tick's.
  EXPECT_EQ(log.count("[ep] pickup i/o 0/0 timer 0"), 1);
  EXPECT_EQ(log.count("[ep] pickup i/o 11/0 timer 0"), 1);
  EXPECT_EQ(
      log.count("[ep] A/recoding unknown A/playout unknown S/CPU unknown S/throughput unknown"), 1);
  EXPECT_EQ(log.count("[ep] A/recoding poor A/playout excellent S/CPU unknown S/throughput good"),
            1);
}

TEST_F(EnginePerfLoggerTest, WithoutSamplerCpuReadsZero) {
  EnginePerfSources s = sources();
  s.sampleCpu = nullptr;
  EnginePerfLogger& perf = make(std::move(s));
  perf.tick(2000);
  EXPECT_EQ(lastUpdate(26), 0);
  EXPECT_EQ(lastUpdate(27), 0);
  EXPECT_EQ(lastUpdate(145), 50);
  EXPECT_EQ(perf.maxTotalCpu(), 0u);
}

TEST_F(EnginePerfLoggerTest, StatsLoggerCarriesCpuBatteryAndReportHeader) {
  testing::LogCapture log;
  total_cpu_ = 1205;
  application_cpu_ = 300;
  battery_ = 64;
  int64_t tick = 100000;
  CallStatsSources s;
  s.tickMs = [&tick] { return tick; };
  s.nowMs = [&tick] { return tick + 1000000; };
  s.perf = sources();
  auto logger = std::make_unique<BasicCallStatsLogger>(*context_, std::move(s));
  EXPECT_EQ(logger->lastReportHeader().tickMs, -1);
  logger->tick(false);
  for (int i = 0; i < 16; ++i) {
    tick += 2000;
    logger->tick(false);
  }
  // The CPU figures reach the application's statistics and the table.
  CallStatsRecord record;
  logger->fillCallStats(record);
  EXPECT_DOUBLE_EQ(record.cpuTotalUsage, 12.05);
  EXPECT_DOUBLE_EQ(record.cpuAppUsage, 3.0);
  EXPECT_EQ(logger->counter(27), 12);
  EXPECT_EQ(logger->counter(179), 64);
  EXPECT_EQ(logger->perfLogger().maxTotalCpu(), 0u);  // reset by the 30 s line

  CounterReport report = logger->takeCounterReport();
  EXPECT_NE(report.header.tickMs, -1);
  EXPECT_EQ(report.header.context, context_.get());
  EXPECT_EQ(report.header.sessionId, context_->sessionId());
  EXPECT_EQ(logger->lastReportHeader().tickMs, report.header.tickMs);
  bool found = false;
  for (const CounterPair& pair : report.counters) {
    if (pair.id == 27) found = pair.value == 12;
  }
  EXPECT_TRUE(found);
  logger.reset();
  EXPECT_EQ(log.count("cpu app/total 3.0/12.5 battery 64 "), 1);
}

TEST(EnginePerfSystemSourcesTest, PingerOrOneLine) {
  testing::LogCapture log;
  EnginePerfSources none = systemPerfSources(nullptr);
  EXPECT_TRUE(none.sampleCpu);
  EXPECT_FALSE(none.makePinger);
  testing::TestWorker worker("PerfPinger");
  EnginePerfSources s = systemPerfSources(worker.engine());
  ASSERT_TRUE(s.makePinger);
  std::unique_ptr<IGatewayPinger> pinger;
  int empty_address = 0;
  worker.run([&] {
    pinger = s.makePinger([](const std::string&, bool, int) {});
    if (pinger) empty_address = pinger->addAddress("", 2000);
    pinger.reset();
  });
  // Where ICMP sockets are refused there is no pinger and one line says so.
  if (empty_address == 0) {
    EXPECT_EQ(log.count("[ep] no ICMP socket allowed, gateway pings off"), 1);
    GTEST_SKIP() << "ICMP sockets are refused here";
  }
  EXPECT_EQ(log.count("[ep] no ICMP socket allowed"), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
