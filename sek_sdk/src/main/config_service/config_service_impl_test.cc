#include "sek_sdk/src/main/config_service/config_service_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/context/context_provider.h"
#include "sek_sdk/src/facilities/miscellaneous/preset_ip_manager.h"
#include "sek_sdk/src/main/ap_client/ap_client_interface.h"
#include "sek_sdk/src/main/base_context/ap_manager.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk_private/src/call_types/ap_event.h"
#include "testing/ap_server/ap_server.h"
#include "testing/cache_storage/map_cache_storage.h"
#include "testing/runtime/log_lines.h"
#include "testing/runtime/major_worker.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace rtc {
namespace {

using testing::LogLines;
using testing::runOnMajorWorker;

struct ConfigRequest {
  std::map<std::string, std::string> details;
  uint32_t kinds = 0;
};

class FakeApClient : public IApClient {
 public:
  explicit FakeApClient(std::vector<ConfigRequest>* requests) : requests_(requests) {}
  void requireAddress(const ApAddressRequest&) override {}
  int requestConfig(std::map<std::string, std::string> params, uint32_t flags) override {
    requests_->push_back({std::move(params), flags});
    return 0;
  }
  void stop() override {}

 private:
  std::vector<ConfigRequest>* requests_;
};

ApEvent configEvent(uint16_t kinds, const std::string& text, uint32_t result = 0) {
  ApEvent event;
  event.kindBits = kinds;
  event.configText = text;
  event.result = result;
  return event;
}

class ConfigServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    platform::ContextFacts facts;
    facts.device = "vendor/model";
    facts.deviceInfo = "device info";
    facts.systemInfo = "system info";
    facts.dataDir = folder_.path();
    platform::setContextFacts(facts);
  }
  void TearDown() override {
    runOnMajorWorker([this] { service_.reset(); });
    context_.reset();
    platform::setContextFacts(platform::ContextFacts());
    commons::uninitUtilities();
  }
  void makeContext(const char* app_id) {
    base::QovixServiceConfigEx config;
    config.appId = app_id;
    context_ = std::make_unique<base::BaseContext>(nullptr, config, [this] { return storage_; });
    ASSERT_NE(context_->getWorker(), nullptr);
    runOnMajorWorker([] {});
  }
  void makeService(const char* app_id = "app1", int32_t area_code = -1, bool with_client = true) {
    if (!context_) makeContext(app_id);
    ConfigServiceOptions options;
    options.version = "1.1.2";
    options.makeApClient = [this, with_client](const base::ApConfig& config) {
      ap_config_ = config;
      return with_client ? std::make_unique<FakeApClient>(&requests_)
                         : std::unique_ptr<FakeApClient>();
    };
    options.reportApEvent = [this](const std::string& session, const ApEvent& event) {
      reports_.push_back(session + " " + std::to_string(event.kindBits));
    };
    runOnMajorWorker([&] {
      service_ = std::make_unique<ConfigService>(context_.get(), area_code, std::move(options));
    });
  }
  void deliver(const ApEvent& event) {
    runOnMajorWorker([&] { service_->onApEvent(event); });
  }
  uint64_t addCountingObserver(int* count) {
    return service_->registerObserver([count] { ++*count; });
  }

  testing::ScopedTempDir folder_{"config_service"};
  std::shared_ptr<testing::MapCacheStorage> storage_ = std::make_shared<testing::MapCacheStorage>();
  std::unique_ptr<base::BaseContext> context_;
  std::unique_ptr<ConfigService> service_;
  std::vector<ConfigRequest> requests_;
  std::vector<std::string> reports_;
  base::ApConfig ap_config_;
};

TEST_F(ConfigServiceTest, FirstRequestAsksForBothDocumentsWithSevenDetails) {
  makeService("app1");
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].kinds, 0x48u);
  const std::map<std::string, std::string> details = requests_[0].details;
  EXPECT_EQ(details.size(), 7u);
  EXPECT_EQ(details.at("device"), "device info");
  EXPECT_EQ(details.at("system"), "system info");
  EXPECT_EQ(details.at("version"), "1.1.2");
  EXPECT_EQ(details.at("detail"), "vendor/model");
  EXPECT_EQ(details.at("vendor"), "app1");
  EXPECT_FALSE(details.at("install_id").empty());
  const std::string& session = details.at("session_id");
  ASSERT_EQ(session.size(), 32u);
  EXPECT_EQ(session.find_first_not_of("0123456789ABCDEF"), std::string::npos) << session;
  EXPECT_EQ(service_->sessionId(), session);
  EXPECT_EQ(context_->configSessionId(), session);
  // The tables are per app, but the app id itself is not written into the
  // storage.
  EXPECT_EQ(service_->tablePrefix(), configTablePrefix("app1"));
  EXPECT_EQ(service_->tablePrefix().find("app1"), std::string::npos);
  EXPECT_NE(configTablePrefix("app1"), configTablePrefix("app2"));
  testing::MapCacheStorage::Stored install;
  ASSERT_TRUE(storage_->find(configTablePrefix("app1") + "/general", "install_id", &install));
  EXPECT_EQ(install.bytes, details.at("install_id"));
  EXPECT_EQ(install.expires, 1800000);
  EXPECT_TRUE(service_->refreshTimerRunning());

  // Network changes and the refresh ask for the CDS alone, same details.
  runOnMajorWorker([this] {
    service_->onNetworkChanged();
    service_->onCdsExpired();
  });
  ASSERT_EQ(requests_.size(), 3u);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(requests_[i].kinds, 0x08u);
    EXPECT_EQ(requests_[i].details, details);
  }
}

TEST_F(ConfigServiceTest, NetworkMonitorChangeResendsTheCds) {
  makeService("app1");
  runOnMajorWorker([this] { context_->networkMonitor()->typeChanged.emit(false, 1, 2); });
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1].kinds, 0x08u);
}

TEST_F(ConfigServiceTest, EmptyAppIdUsesTheGlobalTablesAndNeverSends) {
  LogLines lines;
  makeService("");
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(service_->tablePrefix(), "global/configs");
  EXPECT_EQ(lines.count("[CS]: failed to send req in ctor", commons::kLogInfo), 1);
  runOnMajorWorker([this] {
    service_->onNetworkChanged();
    service_->onCdsExpired();
  });
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(lines.count("[CS]: failed to send req in OnNetworkChanged()", commons::kLogError), 1);
  EXPECT_EQ(lines.count("[CS]: failed to send req in OnCdsExpired()", commons::kLogError), 1);
}

TEST_F(ConfigServiceTest, WithoutApClientNoRequestNoTimerButLookupsWork) {
  storage_->put(configTablePrefix("app1") + "/cds", "rtc.audio.admlayer", "3", 0);
  LogLines lines;
  makeService("app1", -1, false);
  EXPECT_EQ(lines.count("[CS]: AP Client not started", commons::kLogError), 1);
  EXPECT_FALSE(service_->hasApClient());
  EXPECT_FALSE(service_->refreshTimerRunning());
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(service_->getCdsValue("rtc.audio.admlayer"), "3");
}

TEST_F(ConfigServiceTest, CdsEventsNotifyAndReportOnlyOnChange) {
  makeService();
  int calls = 0;
  addCountingObserver(&calls);
  const std::string cds = R"({"configs":{"rtc.audio.admlayer":2,"x":1},"version":"1"})";
  deliver(configEvent(base::kApKindCds, cds));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(service_->getCdsValue("rtc.audio.admlayer"), "2");
  EXPECT_EQ(reports_.size(), 1u);
  // The same values again: lifetimes refreshed, nobody told, no report.
  deliver(configEvent(base::kApKindCds, cds));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(reports_.size(), 1u);
  testing::MapCacheStorage::Stored stored;
  ASSERT_TRUE(storage_->find(configTablePrefix("app1") + "/cds", "rtc.audio.admlayer", &stored));
  EXPECT_GT(stored.expires, 0);
  // Empty and broken texts change nothing.
  deliver(configEvent(base::kApKindCds, ""));
  deliver(configEvent(base::kApKindCds, "{"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(ConfigServiceTest, TdsEventNotifiesEachObserverOncePerEvent) {
  makeService();
  int first = 0;
  int second = 0;
  addCountingObserver(&first);
  addCountingObserver(&second);
  deliver(configEvent(base::kApKindTds,
                      R"({"tag.audio_aec":{"A":{"rtc.aec3.enable":true}},)"
                      R"("tag.video_codec":{"A":{"engine.video.enable_hw_decoder":"1"}}})"));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(service_->getTdsValue("tag.audio_aec", 0, "rtc.aec3.enable"), "true");
  EXPECT_EQ(service_->getTdsValue("tag.video_codec", 0, "engine.video.enable_hw_decoder"), "1");
  // TDS plans never run out.
  testing::MapCacheStorage::Stored stored;
  ASSERT_TRUE(storage_->find(configTablePrefix("app1") + "/tds", "tag.audio_aec", &stored));
  EXPECT_EQ(stored.expires, 0);
}

TEST_F(ConfigServiceTest, KindBitsDecideTheDocument) {
  makeService();
  int calls = 0;
  addCountingObserver(&calls);
  const std::string cds = R"({"configs":{"rtc.enable_p2p":"1"},"version":"1"})";
  // Neither bit: ignored, not reported.
  deliver(configEvent(0x10, cds));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(reports_.empty());
  // Both bits: a CDS event.
  deliver(configEvent(base::kApKindCds | base::kApKindTds, cds));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(service_->getCdsValue("rtc.enable_p2p"), "1");
  // An error event changes nothing but is reported.
  LogLines lines;
  deliver(
      configEvent(base::kApKindCds, R"({"configs":{"rtc.enable_p2p":"2"},"version":"1"})", 104));
  EXPECT_EQ(lines.count("[CS]: AP event data error in _onAPEvent()", commons::kLogError), 1);
  EXPECT_EQ(service_->getCdsValue("rtc.enable_p2p"), "1");
  EXPECT_EQ(reports_.size(), 2u);
}

TEST_F(ConfigServiceTest, TdsLookupFallsBackToTheStoredPlan) {
  TdsPlan stored;
  stored.configsA = {{"rtc.enable_dns", "false"}};
  stored.configsB = {{"rtc.enable_dns", "true"}};
  storage_->put(configTablePrefix("app1") + "/tds", "_store tag.default_ip", stored.toText(), 0);
  makeService();
  LogLines lines;
  EXPECT_EQ(service_->getTdsValue("tag.default_ip", 0, "rtc.enable_dns"), "false");
  EXPECT_EQ(service_->getTdsValue("tag.default_ip", 1, "rtc.enable_dns"), "true");
  EXPECT_EQ(service_->getTdsValue("tag.default_ip", 0, "rtc.ip_area_code"), "");
  EXPECT_EQ(lines.count("[CS]: failed to find key rtc.ip_area_code from TDS cache item plan's "
                        "configs",
                        commons::kLogInfo),
            1);
  EXPECT_EQ(service_->getTdsValue("tag.none", 0, "rtc.enable_dns"), "");
  EXPECT_EQ(service_->getCdsValue("rtc.audio.playbufsize_factor"), "");
  EXPECT_EQ(lines.count("[CS]: unable to get value from CDS cache for key: "
                        "rtc.audio.playbufsize_factor",
                        commons::kLogInfo),
            1);
  EXPECT_EQ(lines.count("tag.none"), 0) << "a missing plan logs nothing";
}

TEST_F(ConfigServiceTest, AreaCodeFromTheStoredPlanOrTheParameter) {
  struct Case {
    int32_t area_code;
    const char* stored;
    const char* line;
    uint32_t area;  // 0: the configuration keeps its defaults
  } cases[] = {
      {-1, "2", "[CS]: AreaCode load from last config: 2", 2},
      {-1, "abc", nullptr, 0},
      {-1, nullptr, nullptr, 0},
      {4, "2", "[CS]: AreaCode set by parameter: 4", 4},
  };
  for (const Case& c : cases) {
    storage_ = std::make_shared<testing::MapCacheStorage>();
    if (c.stored != nullptr) {
      TdsPlan plan;
      plan.configsA = {{"rtc.ip_area_code", c.stored}};
      storage_->put(configTablePrefix("app1") + "/tds", "tag.default_ip", plan.toText(), 0);
    }
    LogLines lines;
    ap_config_ = base::ApConfig();
    makeService("app1", c.area_code);
    if (c.line != nullptr) {
      EXPECT_EQ(lines.count(c.line, commons::kLogInfo), 1) << c.line;
    }
    if (c.area == 0) {
      EXPECT_TRUE(ap_config_.ipv4Addresses.empty());
      EXPECT_TRUE(ap_config_.domains.empty());
    } else {
      const commons::DeploymentSettings settings = commons::DeploymentSettings::current();
      const auto& area_ips = settings.presetIpLists.at(kIpTypeAp).at(c.area);
      ASSERT_EQ(ap_config_.ipv4Addresses.size(), area_ips.size() + 2) << c.area;
      for (size_t i = 0; i < area_ips.size(); ++i) {
        EXPECT_NE(std::find(area_ips.begin(), area_ips.end(), ap_config_.ipv4Addresses[i]),
                  area_ips.end());
      }
      EXPECT_EQ(ap_config_.ipv6Addresses.size(), 4u);
      ASSERT_EQ(ap_config_.domains.size(), 1u);
      const auto& domains = settings.presetDomainLists.at(kDomainTypeAp).at(c.area);
      EXPECT_NE(std::find(domains.begin(), domains.end(), ap_config_.domains[0]), domains.end());
      EXPECT_EQ(ap_config_.ipv6OnlyDomains.size(), 1u);
      EXPECT_EQ(ap_config_.ipv6Domains.size(), 1u);
    }
    runOnMajorWorker([this] { service_.reset(); });
    context_.reset();
  }
}

TEST_F(ConfigServiceTest, ObserverIdsAreDistinctAndRegistrationWorksFromAnyThread) {
  makeService();
  int calls = 0;
  uint64_t first = 0;
  uint64_t second = 0;
  std::thread other([&] {
    first = addCountingObserver(&calls);
    second = addCountingObserver(&calls);
  });
  other.join();
  EXPECT_NE(first, second);
  for (uint64_t id : {first, second}) {
    EXPECT_GE(id, 1u);
    EXPECT_LE(id, 9223372036854775807ull);
  }
  EXPECT_EQ(service_->unregisterObserver(first), 1);
  EXPECT_EQ(service_->unregisterObserver(first), 0);
  deliver(configEvent(base::kApKindCds, R"({"configs":{"rtc.enable_p2p":"1"},"version":"1"})"));
  EXPECT_EQ(calls, 1);
}

TEST_F(ConfigServiceTest, PresetManagerFollowsConfiguredLists) {
  makeService();
  std::shared_ptr<PresetIpManager> manager;
  runOnMajorWorker([&] { manager = std::make_shared<PresetIpManager>(service_.get(), 2); });
  deliver(configEvent(base::kApKindTds,
                      R"({"tag.default_ip":{"A":{"rtc.ip_na_area":"[\"192.0.2.250\"]"}}})"));
  std::vector<std::string> list;
  runOnMajorWorker([&] { list = manager->getIpList(kIpTypeAp); });
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front(), "192.0.2.250");
  runOnMajorWorker([&] { manager.reset(); });
}

// The real access-point client against the loopback access point: the
// presets name the stand-in (plain links, its port), the CDS answer lands in
// the cache and raises the observers.
TEST_F(ConfigServiceTest, FetchesTheDocumentsFromTheAccessPointStandIn) {
  testing::ApServer server;
  ASSERT_TRUE(server.start());
  server.setCdsText(R"({"configs":{"rtc.audio.admlayer":"4"},"version":"9"})");
  const commons::DeploymentSettings saved = commons::DeploymentSettings::current();
  commons::DeploymentSettings local = saved;
  local.presetIpLists = {{kIpTypeAp, {{1, {"127.0.0.1"}}}}};
  local.presetIpv6Ips.clear();
  local.presetDomainLists.clear();
  local.apKind0Ports = {server.port()};
  commons::DeploymentSettings::install(local);
  makeContext("app1");
  runOnMajorWorker([this] { context_->setCryptoAccess(false); });
  qovix::commons::Mutex mutex;
  std::condition_variable changed;
  bool cds_arrived = false;
  ConfigServiceOptions options;
  options.version = "1.1.2";
  runOnMajorWorker([&] {
    service_ = std::make_unique<ConfigService>(context_.get(), 1, std::move(options));
    service_->registerObserver([&] {
      if (service_->getCdsValue("rtc.audio.admlayer") != "4") return;
      qovix::commons::MutexLock lock(&mutex);
      cds_arrived = true;
      changed.notify_all();
    });
  });
  {
    std::unique_lock<std::mutex> lock(mutex.native());
    EXPECT_TRUE(changed.wait_for(lock, testing::kWaitLimit, [&] { return cds_arrived; }));
  }
  EXPECT_EQ(service_->getCdsValue("rtc.audio.admlayer"), "4");
  std::vector<testing::ApServer::Received> requests = server.received(54);
  ASSERT_FALSE(requests.empty());
  const std::string bytes(requests[0].bytes.begin(), requests[0].bytes.end());
  for (const char* key :
       {"device", "system", "version", "detail", "vendor", "install_id", "session_id"}) {
    EXPECT_NE(bytes.find(key), std::string::npos) << key;
  }
  EXPECT_NE(bytes.find(service_->sessionId()), std::string::npos);
  runOnMajorWorker([this] { service_.reset(); });
  commons::DeploymentSettings::install(saved);
}

// The keys that switch debugging and uploads are taken from the operator's
// documents only: over TLS checked against the deployment's roots they are
// kept, over plain links (anybody who can reach the client may answer) they
// are dropped, and a later plain answer does not take them away.
TEST_F(ConfigServiceTest, DebugKeysComeOnlyOverTheVerifiedLink) {
  testing::ApServer server;
  ASSERT_TRUE(server.start());
  server.setCdsText(R"({"configs":{"rtc.debug.enable":"false","rtc.audio.admlayer":"4"},)"
                    R"("version":"9"})");
  server.setTdsItems(
      {{"_in_call", R"(["A",{"rtc.upload_log_request":"u-7","rtc.enable_p2p":"1"}])"}});
  const commons::DeploymentSettings saved = commons::DeploymentSettings::current();
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    commons::DeploymentSettings local = saved;
    local.presetIpLists = {{kIpTypeAp, {{1, {"127.0.0.1"}}}}, {kIpTypeApTls, {{1, {"127.0.0.1"}}}}};
    local.presetIpv6Ips.clear();
    local.presetDomainLists.clear();
    local.apKind0Ports = {server.port()};
    local.apKind2Ports = {server.tlsPort()};
    local.tlsServerName = testing::TestPki::kHostName;
    local.tlsRootCertificates = testing::testPki().ca_pem;
    commons::DeploymentSettings::install(local);
    makeContext("app1");
    runOnMajorWorker([this, tls] { context_->setCryptoAccess(tls); });
    // Both documents are in once their other keys are (read on the major
    // worker, where the observers run).
    testing::Notifier notifier;
    bool arrived = false;
    ConfigServiceOptions options;
    options.version = "1.1.2";
    runOnMajorWorker([&] {
      service_ = std::make_unique<ConfigService>(context_.get(), 1, std::move(options));
      // Over TLS the verified answers count (a datagram copy of the request
      // may be answered first, in the clear).
      service_->registerObserver([&, tls] {
        const bool both =
            service_->getCdsValue("rtc.audio.admlayer") == "4" &&
            service_->getTdsValue("_in_call", 0, "rtc.enable_p2p") == "1" &&
            (!tls || (service_->getCdsValue("rtc.debug.enable") == "false" &&
                      service_->getTdsValue("_in_call", 0, "rtc.upload_log_request") == "u-7"));
        notifier.update([&] { arrived = arrived || both; });
      });
    });
    auto value = [this](bool cds, const char* key) {
      std::string text;
      runOnMajorWorker([&] {
        text = cds ? service_->getCdsValue(key) : service_->getTdsValue("_in_call", 0, key);
      });
      return text;
    };
    EXPECT_TRUE(notifier.waitUntil([&] { return arrived; }));
    EXPECT_EQ(value(true, "rtc.debug.enable"), tls ? "false" : "");
    EXPECT_EQ(value(false, "rtc.upload_log_request"), tls ? "u-7" : "");
    if (tls) {
      // A plain answer to the same plan keeps what the verified one set.
      ApEvent plain;
      plain.kindBits = base::kApKindTds;
      plain.configText = R"({"_in_call":{"A":{"rtc.enable_p2p":"2"}}})";
      runOnMajorWorker([&] { service_->onApEvent(plain); });
      EXPECT_EQ(value(false, "rtc.enable_p2p"), "2");
      EXPECT_EQ(value(false, "rtc.upload_log_request"), "u-7");
    }
    runOnMajorWorker([this] { service_.reset(); });
    context_.reset();
  }
  commons::DeploymentSettings::install(saved);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
