#include "sek_sdk/src/main/core/rtc_globals.h"

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/base/media_engine_manager.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/miscellaneous/channel_quiter.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/main/core/diagnostic_service.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/log_capture.h"
#include "testing/service_fakes/service_fakes.h"

namespace qovix {
namespace rtc {
namespace {

class RtcGlobalsTest : public ::testing::Test {
 protected:
  void SetUp() override { RtcGlobals::instance().uninitialize(); }
  void TearDown() override { RtcGlobals::instance().uninitialize(); }

  testing::ServiceFakes fakes_;
};

TEST_F(RtcGlobalsTest, BuildingInstallsTheProcessObjects) {
  RtcGlobals& globals = RtcGlobals::instance();
  EXPECT_EQ(&RtcGlobals::instance(), &globals);
  EXPECT_NE(commons::utilitiesContext(), nullptr);
  EXPECT_NE(commons::processEventBus(), nullptr);
  EXPECT_NE(processDnsParser(), nullptr);
}

TEST_F(RtcGlobalsTest, RepeatedInitializeKeepsTheEngineManagerAndRenewsTheRest) {
  RtcGlobals& globals = RtcGlobals::instance();
  globals.initialize();
  auto manager = globals.mediaEngineManager();
  auto collector = globals.statsCollector();
  auto diagnostics = globals.diagnosticService();
  auto quitter = globals.channelQuitter();
  auto listeners = globals.reportEventListeners();
  ASSERT_NE(manager, nullptr);
  ASSERT_NE(quitter, nullptr);
  ASSERT_NE(listeners, nullptr);

  globals.initialize();
  EXPECT_EQ(globals.mediaEngineManager(), manager);
  EXPECT_NE(globals.statsCollector(), collector);
  EXPECT_NE(globals.diagnosticService(), diagnostics);
  EXPECT_EQ(globals.channelQuitter(), quitter);
  EXPECT_EQ(globals.reportEventListeners(), listeners);
  EXPECT_EQ(fakes_.managers().size(), 1u);
  EXPECT_EQ(fakes_.collectors().size(), 2u);

  auto last_collector = fakes_.collectors().back();
  auto last_diagnostics = fakes_.diagnostics().back();
  globals.uninitialize();
  EXPECT_EQ(fakes_.managers()[0]->uninitializeCalls.load(), 1);
  EXPECT_EQ(globals.mediaEngineManager(), nullptr);
  EXPECT_EQ(last_collector->stops.load(), 1);
  EXPECT_EQ(last_diagnostics->stops.load(), 1);
  EXPECT_NE(dynamic_cast<InertStatsCollector*>(globals.statsCollector().get()), nullptr);
  EXPECT_NE(dynamic_cast<InertDiagnosticService*>(globals.diagnosticService().get()), nullptr);
  EXPECT_EQ(globals.channelQuitter(), nullptr);
  EXPECT_EQ(globals.reportEventListeners(), listeners) << "kept until exit";
}

TEST_F(RtcGlobalsTest, ConcurrentOpenCacheStorageOpensOnce) {
  RtcGlobals& globals = RtcGlobals::instance();
  constexpr int kThreads = 4;
  std::vector<std::shared_ptr<commons::CacheStorage>> opened(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back(
        [&globals, &opened, i] { opened[static_cast<size_t>(i)] = globals.openCacheStorage(); });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(fakes_.storages().size(), 1u);
  auto storage = fakes_.storages()[0];
  EXPECT_EQ(storage->opens.load(), 1);
  EXPECT_EQ(storage->path, fakes_.dataDir() + "/qovix_cache.db");
  for (const auto& each : opened) EXPECT_EQ(each, storage);

  // The wind-down closes it; the next caller opens it again.
  globals.uninitialize();
  EXPECT_EQ(storage->closes.load(), 1);
  EXPECT_NE(globals.openCacheStorage(), storage);
  EXPECT_EQ(fakes_.storages().size(), 2u);
}

TEST_F(RtcGlobalsTest, StorageThatCannotBeOpenedGivesTheNullStorageOnce) {
  struct Case {
    const char* name;
    bool data_folder;
    bool opens;
    std::string line;
  };
  const Case cases[] = {
      {"no data folder", false, true, "open cache storage failed at path:\n"},
      {"unwritable folder", true, false,
       "open cache storage failed at path:" + fakes_.dataDir() + "/qovix_cache.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtcGlobals& globals = RtcGlobals::instance();
    globals.uninitialize();
    platform::ContextFacts facts;
    facts.dataDir = c.data_folder ? fakes_.dataDir() : "";
    platform::setContextFacts(facts);
    fakes_.cacheOpenResult = c.opens;
    size_t made_before = fakes_.storages().size();
    testing::LogCapture capture;
    std::shared_ptr<commons::CacheStorage> first = globals.openCacheStorage();
    EXPECT_EQ(globals.openCacheStorage(), first);
    EXPECT_EQ(globals.openCacheStorage(), first);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dynamic_cast<testing::FakeCacheStorage*>(first.get()), nullptr) << "null storage";
    EXPECT_LE(fakes_.storages().size(), made_before + 1);
    EXPECT_EQ(capture.count("open cache storage failed"), 1);
    EXPECT_EQ(capture.count(c.line), 1) << capture.text();
  }
}

TEST_F(RtcGlobalsTest, MediaEngineLinesReachTheSdkLogOnce) {
  RtcGlobals& globals = RtcGlobals::instance();
  testing::LogCapture capture;
  globals.attachMediaEngineLogSink();
  globals.attachMediaEngineLogSink();
  EXPECT_TRUE(globals.mediaEngineLogSinkAttached());
  EXPECT_EQ(::rtc::DebugOutputSeverity(), ::rtc::LS_NONE);
  RTC_LOG(LS_WARNING) << "engine says hello";
  globals.detachMediaEngineLogSink();
  RTC_LOG(LS_WARNING) << "engine says goodbye";
  EXPECT_FALSE(globals.mediaEngineLogSinkAttached());
  EXPECT_EQ(capture.count("engine says hello"), 1);
  EXPECT_EQ(capture.count("engine says goodbye"), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
