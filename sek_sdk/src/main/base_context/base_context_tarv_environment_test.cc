#include "sek_sdk/src/main/base_context/base_context_tarv_environment.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/base_context_test_support.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_context_tarv_call.h"
#include "sek_sdk_private/src/server_channel/tarv_client/tarv_client.h"
#include "testing/runtime/major_worker.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

using base::BaseContext;
using base::Dnsmasq;
using base::NetworkInfo;

constexpr const char* kGatewayDomain = "tarv.test.qovix";

// The production environment over a real base context whose network's name
// server is dnsmasq; it tells the test when a DNS answer was handed on.
class WatchedEnvironment : public BaseContextTarvEnvironment {
 public:
  WatchedEnvironment(BaseContext* context, bool transport_mode)
      : BaseContextTarvEnvironment(context, transport_mode, "4.1.0") {}

  std::string getDomain(int32_t kind) override { return domains[kind]; }
  std::unique_ptr<commons::DnsQueryHandle> queryDns(const std::string& domain,
                                                    DnsCallback callback) override {
    return BaseContextTarvEnvironment::queryDns(
        domain, [this, callback](int error, const std::vector<std::string>& addresses) {
          callback(error, addresses);
          answers.update([&] { ++answered; });
        });
  }

  std::map<int32_t, std::string> domains = {{0, kGatewayDomain}};
  qovix::testing::Notifier answers;
  int answered = 0;
};

class BaseContextTarvEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    platform::ContextFacts facts;
    facts.device = "samsung/sm-g930f";
    facts.dataDir = folder_.path();
    platform::setContextFacts(facts);
    network_.networkType = base::kNetworkLan;
    network_.localIp4 = "203.0.113.5";
    network_.gatewayIp4 = "203.0.113.1";
    network_.dnsList = {"127.0.0.1:9"};  // nothing listens there
    // No preset gateway addresses: the gateways come from DNS alone.
    commons::DeploymentSettings no_presets = saved_settings_;
    no_presets.presetIpLists.clear();
    no_presets.presetIpv6Ips.clear();
    commons::DeploymentSettings::install(no_presets);
  }
  void TearDown() override {
    commons::DeploymentSettings::install(saved_settings_);
    qovix::testing::runOnMajorWorker([this] {
      client_.reset();
      call_.reset();
      engine_.reset();
      environment_.reset();
    });
    context_.reset();
    base::setPlatformBridgeMaker(nullptr);
    platform::setContextFacts(platform::ContextFacts());
    base::releaseDnsParser(&parser_);
    commons::uninitUtilities();
  }
  void makeContext() {
    base::setPlatformBridgeMaker(
        [this](BaseContext*) { return std::make_unique<base::FakePlatformBridge>(network_); });
    base::QovixServiceConfigEx config;
    config.appId = "0123456789abcdef0123456789abcdef";
    context_ = std::make_unique<BaseContext>(nullptr, config, nullptr);
    base::BaseContextLinks links;
    links.dnsParser = base::majorWorkerDnsParser(&parser_);
    context_->setLinks(links);
    ASSERT_NE(context_->getWorker(), nullptr);
    qovix::testing::runOnMajorWorker([] {});
  }

  const commons::DeploymentSettings saved_settings_ = commons::DeploymentSettings::current();
  qovix::testing::ScopedTempDir folder_{"qovix_tarv_environment"};
  NetworkInfo network_;
  std::shared_ptr<commons::DnsParser> parser_;
  std::unique_ptr<BaseContext> context_;
  std::unique_ptr<WatchedEnvironment> environment_;
  std::unique_ptr<base::ParameterEngine> engine_;
  std::unique_ptr<CallContext> call_;
  std::unique_ptr<CallContextTarvCall> call_view_;
  std::unique_ptr<TarvClient> client_;
};

TEST_F(BaseContextTarvEnvironmentTest, ReadsTheBaseContextAndItsNetworkMonitor) {
  // One preset entry per kind and area: the defaults the context answers
  // with are then the same on every call.
  const commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  commons::DeploymentSettings single = settings;
  for (int32_t kind : {0, 1, 2}) {
    single.presetIpLists[kind] = {{1, {"192.0.2." + std::to_string(kind + 1)}}};
    single.presetDomainLists[kind] = {
        {0xFFFFFFFFu, {"d" + std::to_string(kind) + ".qovix.invalid"}}};
  }
  commons::DeploymentSettings::install(single);
  makeContext();
  qovix::testing::runOnMajorWorker([this] {
    BaseContextTarvEnvironment environment(context_.get(), true, "4.1.0");
    EXPECT_EQ(environment.appId(), "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(environment.secureFlag());
    EXPECT_FALSE(BaseContextTarvEnvironment(context_.get(), false).secureFlag());
    EXPECT_EQ(environment.sdkVersion(), "4.1.0");
    EXPECT_EQ(environment.device(), context_->device());
    EXPECT_FALSE(environment.device().empty());
    for (int32_t kind : {0, 1, 2}) {
      EXPECT_EQ(environment.getDomain(kind), context_->getDomain(kind)) << kind;
      EXPECT_EQ(environment.getIpList(kind), context_->getIpList(kind)) << kind;
    }
    EXPECT_EQ(environment.getAreaCount(), static_cast<int32_t>(context_->getAreaCount()));
    EXPECT_EQ(environment.getAreaName(), context_->getAreaName());
    EXPECT_EQ(environment.getDomain(2), "d2.qovix.invalid");
    EXPECT_EQ(environment.linkFactory(), context_->linkFactory());
    EXPECT_NE(environment.linkFactory(), nullptr);
    // The monitor's view of the bridge's network.
    EXPECT_EQ(environment.ipType(), kIpv4);
    EXPECT_EQ(environment.networkInfo().localIp4, "203.0.113.5");
    ASSERT_NE(environment.ipLayerChangedSignal(), nullptr);
    EXPECT_EQ(environment.ipLayerChangedSignal(), &context_->networkMonitor()->ipLayerChanged);
  });
  commons::DeploymentSettings::install(settings);
}

TEST_F(BaseContextTarvEnvironmentTest, TheGatewayDomainResolvesThroughTheNetworksNameServer) {
  Dnsmasq dnsmasq;
  ASSERT_TRUE(dnsmasq.start({std::string("--address=/") + kGatewayDomain + "/192.0.2.7"}))
      << dnsmasq.errorOutput();
  network_.dnsList = {dnsmasq.address()};
  makeContext();
  qovix::testing::runOnMajorWorker([this] {
    environment_ = std::make_unique<WatchedEnvironment>(context_.get(), false);
    engine_ = std::make_unique<base::ParameterEngine>();
    call_ = std::make_unique<CallContext>(engine_.get(), nullptr);
    call_->setChannelName("room");
    // No configured gateways: the client looks its domain up.
    call_view_ = std::make_unique<CallContextTarvCall>(call_.get());
    client_ = std::make_unique<TarvClient>(call_view_.get(), environment_.get(), nullptr);
  });
  ASSERT_TRUE(environment_->answers.waitUntil([&] { return environment_->answered >= 1; }));
  qovix::testing::runOnMajorWorker([this] {
    // The answer and its NAT64 twin, on the three UDP gateway ports.
    EXPECT_EQ(client_->gatewayList().countByState2(kIpv4, kTarvLinkUdp), 3);
    EXPECT_EQ(client_->gatewayList().countByState2(kIpv6Nat64, kTarvLinkUdp), 3);
    std::vector<std::string> addresses;
    for (ServerRecord* record : client_->gatewayList().candidates()) {
      if (record->address.isIpv4()) addresses.push_back(commons::sockaddrToIpText(record->address));
    }
    EXPECT_EQ(addresses, std::vector<std::string>(3, "192.0.2.7"));
  });
}

TEST_F(BaseContextTarvEnvironmentTest, OnAnIpv6NetworkTheGatewayDomainsAreAskedForAaaa) {
  Dnsmasq dnsmasq;
  ASSERT_TRUE(dnsmasq.start({std::string("--host-record=") + kGatewayDomain + ",64:ff9b::c000:207",
                             "--host-record=tarv6.test.qovix,2001:db8::7"}))
      << dnsmasq.errorOutput();
  network_ = NetworkInfo();
  network_.networkType = base::kNetworkWifi;
  network_.localIp6 = "2001:db8::10";
  network_.gatewayIp6 = "fe80::1";
  network_.dnsList = {dnsmasq.address()};
  makeContext();
  struct Case {
    int32_t domainKind;
    const char* domain;
    int32_t ipKind;
    int ipv4Twins;
  };
  // The IPv4 domain's answer is NAT64-made (with its IPv4 twin); the IPv6
  // domain's is pure IPv6.
  const Case cases[] = {{0, kGatewayDomain, kIpv6Nat64, 3}, {1, "tarv6.test.qovix", kIpv6, 0}};
  for (const Case& c : cases) {
    qovix::testing::runOnMajorWorker([&] {
      client_.reset();
      environment_ = std::make_unique<WatchedEnvironment>(context_.get(), false);
      environment_->domains = {{c.domainKind, c.domain}};
      if (!engine_) engine_ = std::make_unique<base::ParameterEngine>();
      if (!call_) call_ = std::make_unique<CallContext>(engine_.get(), nullptr);
      call_view_ = std::make_unique<CallContextTarvCall>(call_.get());
      client_ = std::make_unique<TarvClient>(call_view_.get(), environment_.get(), nullptr);
    });
    ASSERT_TRUE(environment_->answers.waitUntil([&] { return environment_->answered >= 1; }))
        << c.domain;
    qovix::testing::runOnMajorWorker([&] {
      EXPECT_EQ(client_->gatewayList().countByState2(c.ipKind, kTarvLinkUdp), 3) << c.domain;
      EXPECT_EQ(client_->gatewayList().countByState2(kIpv4, kTarvLinkUdp), c.ipv4Twins) << c.domain;
    });
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
