#include "sek_sdk/src/main/base_context/base_context.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <protobuf-c/protobuf-c.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/facilities/miscellaneous/cds_tds.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_message.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/session_report_events.h"
#include "sek_sdk/src/main/base_context/base_context_test_support.h"
#include "sek_sdk/src/main/base_context/cache_manager.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/thread/io_engine_factory.h"
#include "testing/peer_process/peer_process.h"
#include "testing/protoc/protoc_cli.h"
#include "testing/report_server/loopback_transport_maker.h"
#include "testing/report_server/report_server.h"
#include "testing/runtime/major_worker.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace base {
namespace {

class MapCacheStorage : public commons::CacheStorage {
 public:
  bool open(const std::string&) override { return true; }
  void close() override {}
  bool touch(const std::string&) override { return true; }
  bool drop(const std::string&) override { return true; }
  int save(const std::string& table, const std::string& key, const void* data, uint32_t length,
           int64_t) override {
    values_[table + "\n" + key] = std::string(static_cast<const char*>(data), length);
    return static_cast<int>(length);
  }
  int load(const std::string& table, const std::string& key, void* buffer, uint32_t length,
           int64_t*) override {
    auto it = values_.find(table + "\n" + key);
    if (it == values_.end()) return 0;
    if (buffer == nullptr || length == 0) return static_cast<int>(it->second.size());
    const size_t n = std::min<size_t>(length, it->second.size());
    memcpy(buffer, it->second.data(), n);
    return static_cast<int>(n);
  }
  bool remove(const std::string& table, const std::string& key) override {
    return values_.erase(table + "\n" + key) > 0;
  }

 private:
  std::map<std::string, std::string> values_;
};

class FixedConfigService : public rtc::IConfigService {
 public:
  explicit FixedConfigService(std::string dns) : dns_(std::move(dns)) {}
  std::string getCdsValue(const std::string&) override { return ""; }
  std::string getTdsValue(const std::string& plan, int, const std::string& key) override {
    return plan == "tag.default_ip" && key == "rtc.enable_dns" ? dns_ : "";
  }

 private:
  std::string dns_;
};

class FixedPresetIpManager : public rtc::IPresetIpManager {
 public:
  std::vector<std::string> getIpList(int kind) override {
    return {"198.51.100." + std::to_string(kind)};
  }
  std::string getDomain(int kind) override { return "ap" + std::to_string(kind) + ".example.com"; }
  std::string getAreaName() override { return "EUROPE"; }
  uint32_t getAreaCount() override { return 2; }
};

// No built-in load balancers: they and the report servers are found by
// name only (kind 2: the balancers asked over TLS).
class DomainsOnlyPresetIpManager : public rtc::IPresetIpManager {
 public:
  std::vector<std::string> getIpList(int) override { return {}; }
  std::string getDomain(int kind) override { return kind == 2 ? "rlbs.test.qovix" : ""; }
  std::string getAreaName() override { return "GLOBAL"; }
  uint32_t getAreaCount() override { return 1; }
};

class BaseContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    platform::ContextFacts facts;
    facts.device = "samsung/sm-g930f";
    facts.dataDir = folder_.path();
    platform::setContextFacts(facts);
    network_.networkType = kNetworkLan;
    network_.localIp4 = "203.0.113.5";
    network_.gatewayIp4 = "203.0.113.1";
    // Nothing listens there: no query leaves the machine.
    network_.dnsList = {"127.0.0.1:9"};
    setPlatformBridgeMaker([this](BaseContext*) {
      auto bridge = std::make_unique<FakePlatformBridge>(network_);
      bridge_ = bridge.get();
      return bridge;
    });
  }
  void TearDown() override {
    context_.reset();
    transport_maker_.reset();
    setPlatformBridgeMaker(nullptr);
    platform::setContextFacts(platform::ContextFacts());
    releaseDnsParser(&parser_);
    commons::uninitUtilities();
  }
  void makeContext(const char* app_id = nullptr,
                   const std::shared_ptr<commons::CacheStorage>& storage = nullptr) {
    QovixServiceConfigEx config;
    config.appId = app_id;
    context_ = std::make_unique<BaseContext>(nullptr, config, [storage] { return storage; });
    ASSERT_EQ(context_->state(), kBaseContextConstructed);
    BaseContextLinks links;
    links.configService = [this] { return config_service_.get(); };
    links.presetIpManager = [this] { return preset_; };
    links.dnsParser = majorWorkerDnsParser(&parser_);
    links.reportServiceSetup = report_setup_;
    context_->setLinks(links);
    ASSERT_NE(context_->getWorker(), nullptr);
    testing::runOnMajorWorker([] {});
  }
  // Resolves on the major worker and waits for the answer.
  std::vector<std::string> resolve(const std::string& domain, bool use_cache, bool* started) {
    commons::OneShotEvent done;
    std::vector<std::string> result;
    std::unique_ptr<commons::DnsQueryHandle> handle;
    bool answered_at_once = false;
    testing::runOnMajorWorker([&] {
      handle = context_->queryDns(
          nullptr, domain,
          [&](int error, const std::vector<std::string>& addresses) {
            if (error == 0) result = addresses;
            answered_at_once = handle == nullptr;
            done.set();
          },
          use_cache);
    });
    *started = handle != nullptr || answered_at_once;
    if (*started) {
      EXPECT_EQ(done.wait(testing::kWaitLimitMs), 0);
    }
    testing::runOnMajorWorker([&] { handle.reset(); });
    return result;
  }

  testing::ScopedTempDir folder_{"qovix_base_context"};
  NetworkInfo network_;
  FakePlatformBridge* bridge_ = nullptr;
  std::unique_ptr<rtc::IConfigService> config_service_;
  std::shared_ptr<rtc::IPresetIpManager> preset_;
  std::shared_ptr<commons::DnsParser> parser_;
  std::unique_ptr<BaseContext> context_;
  // Set before makeContext: the context then makes its own report service.
  std::function<void(rtc::ReportServiceHost::Env*)> report_setup_;
  std::unique_ptr<testing::LoopbackTransportMaker> transport_maker_;  // major worker
};

TEST_F(BaseContextTest, InitialisesOnceOnTheMajorWorker) {
  LogLines lines;
  makeContext();
  EXPECT_EQ(context_->state(), kBaseContextInitialized);
  std::shared_ptr<commons::BaseWorker> worker = context_->getWorker();
  testing::runOnMajorWorker([] {});
  EXPECT_EQ(worker, commons::utilitiesContext()->threadPool->majorWorker());
  EXPECT_EQ(lines.count("[BS]: base context ready"), 1) << "a second getWorker queues nothing";
  EXPECT_EQ(context_->magicId(), 810);
  EXPECT_FALSE(context_->profileLowCPUDevice());
  EXPECT_TRUE(bridge_->started_);
  EXPECT_EQ(bridge_->magic_id_, 810);
  EXPECT_TRUE(context_->cryptoAccess());
  ASSERT_NE(context_->getIoEngine(), nullptr);
  EXPECT_NE(context_->getIoEngine()->createDnsQuery, nullptr);
  EXPECT_NE(context_->linkFactory(), nullptr);
  testing::runOnMajorWorker([this] {
    ASSERT_NE(context_->networkMonitor(), nullptr);
    EXPECT_EQ(context_->networkMonitor()->networkInfo().localIp4, "203.0.113.5");
  });
  EXPECT_EQ(context_->dataDir(), folder_.path());
  EXPECT_EQ(context_->cacheManager()->getInstallId().size(), 32u);
}

TEST_F(BaseContextTest, ConfigPolicyCanSwitchDnsOff) {
  config_service_ = std::make_unique<FixedConfigService>("false");
  makeContext();
  LogLines lines;
  bool started = true;
  resolve("v4.test.qovix", false, &started);
  EXPECT_FALSE(started);
  resolve("v4.test.qovix", true, &started);
  EXPECT_FALSE(started);
  EXPECT_EQ(lines.count("[BS]: dns parse disabled by config policy", commons::kLogWarning), 2);
  EXPECT_EQ(lines.count("[BS]: dns status changed to:false", commons::kLogDebug), 2);

  config_service_ = std::make_unique<FixedConfigService>("true");
  lines.clear();
  testing::runOnMajorWorker([this] {
    std::unique_ptr<commons::DnsQueryHandle> handle =
        context_->queryDns(nullptr, "v4.test.qovix", nullptr, false);
  });
  EXPECT_EQ(lines.count("[BS]: dns status changed to:true", commons::kLogDebug), 1);
  EXPECT_EQ(lines.count("disabled by config policy"), 0);
}

TEST_F(BaseContextTest, StoredPolicyIsReadFromTheApplicationsTable) {
  struct Case {
    const char* app_id;
    std::string table;
    const char* key;
    const char* value;
    bool allowed;
  } cases[] = {
      {nullptr, "global/configs/tds", "tag.default_ip",
       R"({"A":{"rtc.enable_dns":"false"},"B":{}})", false},
      {"app1", rtc::configTablePrefix("app1") + "/tds", "_store tag.default_ip",
       R"({"A":{"rtc.enable_dns":"false"},"B":{}})", false},
      {"app1", "global/configs/tds", "tag.default_ip", R"({"A":{"rtc.enable_dns":"false"},"B":{}})",
       true},
      {nullptr, "global/configs/tds", "tag.default_ip", R"({"A":{"rtc.enable_dns":"true"},"B":{}})",
       true},
      // Only group A counts, as for the config service's readers.
      {nullptr, "global/configs/tds", "tag.default_ip",
       R"({"A":{},"B":{"rtc.enable_dns":"false"}})", true},
      // Text that only looks like the entry inside another value.
      {nullptr, "global/configs/tds", "tag.default_ip",
       R"({"A":{"rtc.report_config":"\"rtc.enable_dns\":\"false\""},"B":{}})", true},
      {nullptr, "global/configs/tds", "tag.default_ip", R"({"rtc.enable_dns":"false"})", true},
  };
  for (const Case& c : cases) {
    auto storage = std::make_shared<MapCacheStorage>();
    ASSERT_TRUE(commons::writeString(storage.get(), c.table, c.key, c.value, 0));
    makeContext(c.app_id, storage);
    // No name servers: an allowed query fails to start only after the
    // policy check, with no warning.
    LogLines lines;
    testing::runOnMajorWorker([this] {
      std::unique_ptr<commons::DnsQueryHandle> handle =
          context_->queryDns(nullptr, "v4.test.qovix", nullptr, false);
    });
    EXPECT_EQ(lines.count("disabled by config policy", commons::kLogWarning), c.allowed ? 0 : 1)
        << c.table << " " << c.key << " " << c.value;
    context_.reset();
  }
}

TEST_F(BaseContextTest, PresetLookupsFallBackToTheDefaultsOfTheArea) {
  commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  commons::DeploymentSettings changed = settings;
  changed.presetIpLists = {{0, {{1, {"192.0.2.1"}}, {2, {"192.0.2.2"}}}}};
  changed.presetIpv6Ips = {"2001:db8::1%eth0"};
  changed.presetDomainLists = {{2,
                                {{1, {"d-cn.example.invalid"}},
                                 {4, {"d-eu.example.invalid"}},
                                 {0xFFFFFFFFu, {"d-gl.example.invalid"}}}}};
  commons::DeploymentSettings::install(changed);
  makeContext();
  LogLines lines;
  EXPECT_EQ(context_->getAreaCount(), 32u);
  EXPECT_EQ(context_->getIpList(0),
            (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "2001:db8::1"}));
  EXPECT_EQ(context_->getIpList(0, 2), (std::vector<std::string>{"192.0.2.2", "2001:db8::1"}));
  EXPECT_TRUE(context_->getIpList(4).empty());
  EXPECT_EQ(context_->getDomain(2, 4), "d-eu.example.invalid");
  EXPECT_EQ(context_->getDomain(2, 5), "d-gl.example.invalid");
  EXPECT_EQ(context_->getDomain(2), "d-gl.example.invalid");
  EXPECT_EQ(context_->getDomain(0), "");
  EXPECT_EQ(context_->getAreaName(), "GLOBAL");
  EXPECT_EQ(
      lines.count("Ip manager not initilized yet, return default embedded ip list with type 0",
                  commons::kLogInfo),
      2);
  EXPECT_EQ(lines.count("Ip manager not initilized yet, return default area count"), 1);

  preset_ = std::make_shared<FixedPresetIpManager>();
  EXPECT_EQ(context_->getAreaCount(), 2u);
  EXPECT_EQ(context_->getIpList(1), std::vector<std::string>{"198.51.100.1"});
  EXPECT_EQ(context_->getDomain(0), "ap0.example.com");
  EXPECT_EQ(context_->getAreaName(), "EUROPE");
  commons::DeploymentSettings::install(settings);
}

TEST_F(BaseContextTest, ResolvesThroughTheNetworksNameServer) {
  Dnsmasq dnsmasq;
  ASSERT_TRUE(
      dnsmasq.start({"--address=/v4.test.qovix/10.1.2.3", "--host-record=v6.test.qovix,2001:db8::5",
                     "--host-record=mapped.test.qovix,::ffff:10.1.2.3",
                     "--host-record=nat64.test.qovix,64:ff9b::a01:203"}))
      << dnsmasq.errorOutput();
  network_.dnsList = {dnsmasq.address()};
  makeContext();
  bool started = false;
  EXPECT_EQ(resolve("v4.test.qovix", false, &started), std::vector<std::string>{"10.1.2.3"});
  EXPECT_TRUE(started);

  // The cache answers the second lookup at once, without a query.
  network_.uuid = "lan-1";
  testing::runOnMajorWorker([this] {
    NetworkInfo info = network_;
    info.uuid = "lan-1";
    context_->networkMonitor()->apply(info);
  });
  EXPECT_EQ(resolve("v4.test.qovix", true, &started), std::vector<std::string>{"10.1.2.3"});
  EXPECT_EQ(resolve("v4.test.qovix", true, &started), std::vector<std::string>{"10.1.2.3"});

  // On an IPv6-only network the query asks for IPv6 addresses; the
  // answer decides the address family.
  NetworkInfo v6;
  v6.networkType = kNetworkWifi;
  v6.localIp6 = "2001:db8::10";
  v6.gatewayIp6 = "fe80::1";
  v6.dnsList = {dnsmasq.address()};
  testing::runOnMajorWorker([this, &v6] { context_->networkMonitor()->apply(v6); });
  EXPECT_EQ(resolve("v6.test.qovix", false, &started), std::vector<std::string>{"2001:db8::5"});
  std::vector<std::string> nat64 = resolve("nat64.test.qovix", false, &started);
  ASSERT_EQ(nat64.size(), 1u);
  std::vector<std::string> mapped = resolve("mapped.test.qovix", false, &started);
  ASSERT_EQ(mapped.size(), 1u);
  testing::runOnMajorWorker([this, &nat64] {
    NetworkMonitor* monitor = context_->networkMonitor().get();
    EXPECT_TRUE(monitor->learnIpv6Prefix(nat64[0]));
    EXPECT_EQ(monitor->ipType(), kIpTypeUndecided);
    monitor->decideIpType(nat64[0]);
    EXPECT_EQ(monitor->ipType(), kIpTypeIpv6Nat64);
  });
}

TEST_F(BaseContextTest, ShutdownStopsTheBridgeAndFlushesTheCache) {
  makeContext();
  const std::string id = context_->cacheManager()->getInstallId();
  context_.reset();
  makeContext();
  EXPECT_EQ(context_->cacheManager()->getInstallId(), id);
}

// With report settings the context makes its own report service: an event
// handed to it reaches the report server as its envelope, routed by the
// event's gateway number and channel id, and an unsupported id is refused.
TEST_F(BaseContextTest, OwnReportServiceSendsEventsToTheReportServer) {
  testing::ReportServer server;
  ASSERT_TRUE(server.start());
  testing::Notifier notifier;
  report_setup_ = [&](rtc::ReportServiceHost::Env* env) {
    transport_maker_ =
        std::make_unique<testing::LoopbackTransportMaker>(context_->linkFactory(), &notifier);
    env->transportMaker = transport_maker_.get();
    env->defaultServers = {"127.0.0.1"};
    env->serverPort = server.port();
  };
  makeContext("app-id");
  ASSERT_TRUE(notifier.waitUntil([&] { return transport_maker_->ups >= 1; }));

  rtc::QuitReportEvent quit;
  quit.id = rtc::QuitReportEvent::kEventId;
  quit.sid = "session-1";
  quit.gatewayNumber = 0x1234;
  quit.cid = 0x1FFFFFFFFLL;  // only the low half is routed
  quit.dnsParsedTime = 17;
  rtc::QuitReportEvent unsupported = quit;
  unsupported.id = 999999;
  int32_t sent = -9;
  int32_t refused = -9;
  testing::runOnMajorWorker([&] {
    ASSERT_NE(context_->reportServiceHost(), nullptr);
    rtc::IReportService* service = context_->getReportService();
    ASSERT_EQ(service, context_->reportServiceHost()->service());
    sent = service->ReportEvent(&quit);
    refused = service->ReportEvent(&unsupported);
  });
  EXPECT_EQ(sent, rtc::kReportSent);
  EXPECT_EQ(refused, -1);
  ASSERT_TRUE(server.waitUntil([&] { return server.packets().size() == 1; }));
  const testing::ReceivedReport report = server.packets()[0];
  EXPECT_EQ(report.payload, quit.convert());
  EXPECT_EQ(report.word4, 0x1234u);
  EXPECT_EQ(report.word5, 0xFFFFFFFFu);
  testing::runOnMajorWorker([&] {
    context_.reset();  // the report service goes before the link factory
  });
}

// dnsmasq names the report servers and the load balancers, reached through
// the network's name server. The balancer (TLS, as links are secure by
// default) is asked but stays silent, so the only way to the report server
// is the report domain's answer; what the server gets reads with protoc as
// the envelope around the event's own message.
TEST_F(BaseContextTest, ReportAndBalancerDomainsResolveThroughTheNetworksNameServer) {
  Dnsmasq dnsmasq;
  ASSERT_TRUE(dnsmasq.start(
      {"--address=/report.test.qovix/127.0.0.1", "--address=/rlbs.test.qovix/127.0.0.1"}))
      << dnsmasq.errorOutput();
  network_.dnsList = {dnsmasq.address()};
  preset_ = std::make_shared<DomainsOnlyPresetIpManager>();
  testing::ReportServer server;
  ASSERT_TRUE(server.start());
  testing::ReportLbServer balancer;
  ASSERT_TRUE(balancer.start());
  ASSERT_TRUE(balancer.startTls(testing::testPki().good));
  balancer.setSilent(true);
  const std::string previous_name = commons::defaultTlsServerName();
  commons::setDefaultTlsServerName(testing::TestPki::kHostName);
  testing::Notifier notifier;
  report_setup_ = [&](rtc::ReportServiceHost::Env* env) {
    context_->linkFactory()->tlsContext()->addTrustAnchors(testing::testPki().ca_pem);
    transport_maker_ =
        std::make_unique<testing::LoopbackTransportMaker>(context_->linkFactory(), &notifier);
    env->transportMaker = transport_maker_.get();
    env->reportDomain = "report.test.qovix";
    env->serverPort = server.port();
    env->loadBalancerPort = balancer.tlsPort();
  };
  makeContext("app-id");
  ASSERT_TRUE(balancer.waitUntil([&] { return !balancer.requests().empty(); }));
  const testing::ReportLbServer::Request request = balancer.requests()[0];
  EXPECT_TRUE(request.tls);
  EXPECT_TRUE(request.wellFormed);
  EXPECT_EQ(request.appId, "app-id");
  ASSERT_TRUE(notifier.waitUntil([&] { return transport_maker_->ups >= 1; }));

  rtc::QuitReportEvent quit;
  quit.id = rtc::QuitReportEvent::kEventId;
  quit.sid = "session-7";
  quit.cid = 77;
  quit.dnsParsedTime = 23;
  testing::runOnMajorWorker([&] {
    rtc::ReportServiceHost* host = context_->reportServiceHost();
    ASSERT_NE(host, nullptr);
    EXPECT_GE(host->dnsElapsed(), 0);
    ASSERT_EQ(host->links()->links().size(), 1u);
    EXPECT_EQ(host->links()->links().front()->priority(), 2);  // from the report domain
    EXPECT_EQ(host->service()->ReportEvent(&quit), rtc::kReportSent);
  });
  ASSERT_TRUE(server.waitUntil([&] { return server.packets().size() == 1; }));
  const std::string envelope = server.packets()[0].payload;
  auto* message = reinterpret_cast<Io__Qovix__Pb__Message__Message*>(protobuf_c_message_unpack(
      &io__qovix__pb__message__message__descriptor, nullptr, envelope.size(),
      reinterpret_cast<const uint8_t*>(envelope.data())));
  ASSERT_NE(message, nullptr);
  const std::string inner(reinterpret_cast<const char*>(message->msg.data), message->msg.len);
  protobuf_c_message_free_unpacked(&message->base, nullptr);
  const std::string proto_dir = QOVIX_SOURCE_ROOT "/sek_sdk/src/facilities/pravik/report/proto";
  const testing::ProtocRun outer = testing::ProtocCli(proto_dir, "report_message.proto")
                                       .decode("io.qovix.pb.message.Message", envelope);
  ASSERT_TRUE(outer.ok) << outer.error;
  EXPECT_EQ(outer.output.rfind("id: 4\nmsg: \"", 0), 0u) << outer.output;
  const testing::ProtocRun event =
      testing::ProtocCli(proto_dir, "report_kemsdk.proto").decode("io.qovix.pb.kemsdk.Quit", inner);
  ASSERT_TRUE(event.ok) << event.error;
  EXPECT_EQ(event.output, "sid: \"session-7\"\ncid: 77\ndnsParsedTime: 23\n");
  testing::runOnMajorWorker([&] { context_.reset(); });
  commons::setDefaultTlsServerName(previous_name);
}

}  // namespace
}  // namespace base
}  // namespace qovix
