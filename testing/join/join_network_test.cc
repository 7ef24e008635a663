// The join of two connections over roads other than the plain one: the
// access point found by name through dnsmasq, a first relay cut off by
// nftables in a private network namespace, and the scan of every log and
// cache for planted secrets.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/main/base_context/base_context_test_support.h"
#include "sek_sdk/src/main/base_context/rtc_android_bridge.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "sek_sdk_private/src/server_channel/tarv_client/tarv_messages.h"
#include "spdlog/spdlog.h"
#include "testing/cache_storage/map_cache_storage.h"
#include "testing/dnsmasq/dnsmasq_runner.h"
#include "testing/impairment_proxy/network_namespace.h"
#include "testing/join/join_fixture.h"
#include "testing/log_canary/log_canary.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace testing {
namespace {

// The stand-ins, a LAN the platform reports (with `name_server` as its only
// name server) and the service over a private folder; the test adjusts the
// deployment settings between start() and makeService().
class JoinNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(servers_.start()); }
  void TearDown() override {
    service_.reset();
    if (HasFailure()) {
      spdlog::shutdown();
      const std::string log = base::readFile(folder_.file("qovixsdk.log"));
      // The end of the SDK's log explains most failures.
      std::cerr << "SDK log (last part):\n"
                << log.substr(log.size() > 30000 ? log.size() - 30000 : 0) << "\n";
    }
    base::setPlatformBridgeMaker(nullptr);
    rtc::RtcGlobals::setCacheStorageMaker(nullptr);
    servers_.stop();
  }

  void makeService(const std::string& name_server, const char* app_id = "m1-join-app") {
    base::NetworkInfo network;
    network.networkType = base::kNetworkLan;
    network.localIp4 = "203.0.113.5";
    network.gatewayIp4 = "203.0.113.1";
    network.uuid = "lan";
    if (!name_server.empty()) network.dnsList = {name_server};
    base::setPlatformBridgeMaker([network](base::BaseContext*) {
      return std::make_unique<base::FakePlatformBridge>(network);
    });
    service_ = std::make_unique<JoinService>(folder_.path(), app_id);
    ASSERT_EQ(service_->result(), 0);
  }

  // Releases the service (its connections are gone by now) and answers its
  // log, complete on disk.
  std::string releaseService() {
    service_.reset();
    spdlog::shutdown();
    return base::readFile(folder_.file("qovixsdk.log"));
  }

  void installSettings(const commons::DeploymentSettings& settings) {
    commons::DeploymentSettings::install(settings);
  }

  ScopedTempDir folder_{"qovix_join_network"};
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
};

TEST_F(JoinNetworkTest, TheAccessPointIsFoundByItsNameThroughDnsmasq) {
  DnsmasqRunner dns;
  ASSERT_TRUE(dns.start({std::string("--address=/") + TestPki::kHostName + "/127.0.0.1",
                         "--log-queries", "--log-facility=-"}))
      << dns.errorOutput();
  // No access-point addresses: only the name (the one the test certificate
  // carries), for every area.
  commons::DeploymentSettings settings = servers_.settings();
  for (int32_t kind : {0, 1}) {
    for (auto& area : settings.presetIpLists[kind]) area.second.clear();
  }
  settings.presetIpv6Ips.clear();
  for (int32_t kind : {0, 1, 2}) {
    for (uint32_t area : {1u, 2u, 4u, 8u, 0xFFFFFFFFu}) {
      settings.presetDomainLists[kind][area] = {TestPki::kHostName};
    }
  }
  installSettings(settings);
  makeService(dns.address());

  JoinClient alice(*service_, 1001);
  JoinClient bob(*service_, 1002);
  ASSERT_EQ(alice.join(kChannel), 0);
  ASSERT_EQ(bob.join(kChannel), 0);
  ASSERT_TRUE(alice.waitForLine("connected 1")) << ::testing::PrintToString(alice.lines());
  ASSERT_TRUE(bob.waitForLine("connected 1")) << ::testing::PrintToString(bob.lines());
  EXPECT_TRUE(alice.waitForLine("joined 1002")) << ::testing::PrintToString(alice.lines());
  EXPECT_TRUE(bob.waitForLine("joined 1001")) << ::testing::PrintToString(bob.lines());
  // The name went to dnsmasq (in the mixed case the resolver asks in), and
  // the access point it named answered.
  std::string asked = dns.errorOutput();
  std::transform(asked.begin(), asked.end(), asked.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_NE(asked.find(std::string("query[a] ") + TestPki::kHostName), std::string::npos) << asked;
  // The gateway may answer both joins before the access point's requests
  // (sent over the universal transport and TLS side by side) have come in.
  EXPECT_TRUE(servers_.accessPoint().waitForCount(base::kApRequireAddressReqUri, 2))
      << servers_.accessPoint().count(base::kApRequireAddressReqUri);
  ASSERT_EQ(alice.leave(), 0);
  ASSERT_EQ(bob.leave(), 0);
  EXPECT_TRUE(alice.waitForState(kDisconnected));
  EXPECT_TRUE(bob.waitForState(kDisconnected));
}

TEST_F(JoinNetworkTest, ARelayCutOffByTheFirewallIsGivenUpAfterFourSecondsForTheOther) {
  QOVIX_RUN_IN_NETWORK_NAMESPACE();
  RelayServer other;
  ASSERT_TRUE(other.start());
  // The gateway names two relays.
  rtc::TarvCreateChannelResponse answer;
  answer.cid = kJoinChannelId;
  answer.uid = 0;
  answer.servers = {GatewayServer::server("127.0.0.1", servers_.relay().port(), "m1-ticket"),
                    GatewayServer::server("127.0.0.1", other.port(), "m1-ticket")};
  servers_.gateway().setCreateChannelAnswer(answer);
  makeService("");
  {
    JoinClient alice(*service_, 1001);
    ASSERT_EQ(alice.join(kChannel), 0);
    ASSERT_TRUE(alice.waitForLine("connected 1")) << ::testing::PrintToString(alice.lines());
    // The client picks one of the two; from now on nothing reaches it.
    const bool on_first = servers_.relay().clientCount() == 1;
    RelayServer& cut = on_first ? servers_.relay() : other;
    RelayServer& next = on_first ? other : servers_.relay();
    ASSERT_EQ(cut.clientCount(), 1u);
    ASSERT_EQ(next.clientCount(), 0u);
    std::string error;
    const auto cut_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(dropLoopbackUdpTo(cut.port(), &error)) << error;

    // The relay is given up only after 4000 ms of silence (link reason 106,
    // connection reason 14), and the call goes on through the other.
    ASSERT_TRUE(alice.waitForLine("reconnecting 14", std::chrono::seconds(20)))
        << ::testing::PrintToString(alice.lines());
    EXPECT_GE(std::chrono::steady_clock::now() - cut_at, std::chrono::milliseconds(4000));
    EXPECT_TRUE(alice.waitForState(kConnected, std::chrono::seconds(20)))
        << ::testing::PrintToString(alice.lines());
    EXPECT_EQ(next.clientCount(), 1u);
    EXPECT_GE(loopbackUdpDropsTo(cut.port()), 1);
    ASSERT_EQ(alice.leave(), 0);
    EXPECT_TRUE(alice.waitForState(kDisconnected));
  }
  const std::string log = releaseService();
  EXPECT_NE(log.find("[ch0] lost kem connection, diff 4"), std::string::npos);
}

TEST_F(JoinNetworkTest, PlantedSecretsAppearOnlyMaskedInLogsAndCaches) {
  // Distinctive values: any eight characters of one in the clear is a leak.
  const std::string app_id = "c4n4ryApp0e1d5e7f9a0b1c2d3e4f5a6";
  const std::string token = "007cnryTok4e9Qz1Lm8Xw2Vb6Np3Ha5Jc";
  const std::string channel_key = "cnryKey8Rt5Wq2Zx7Mn4Lp9Gh3Vb6Dc";
  LogCanary canary;
  ASSERT_TRUE(canary.plant("app id", app_id));
  ASSERT_TRUE(canary.plant("token", token));
  ASSERT_TRUE(canary.plant("channel key", channel_key));
  auto storage = std::make_shared<MapCacheStorage>();
  rtc::RtcGlobals::setCacheStorageMaker([storage] { return storage; });
  makeService("", app_id.c_str());

  {
    JoinClient alice(*service_, 1001);
    JoinClient bob(*service_, 1002);
    for (JoinClient* client : {&alice, &bob}) {
      const std::string key = "{\"rtc.encryption.master_key\":\"" + channel_key + "\"}";
      ASSERT_EQ(client->setParameters(key), 0);
    }
    ASSERT_EQ(alice.join(kChannel, token.c_str()), 0);
    ASSERT_EQ(bob.join(kChannel, token.c_str()), 0);
    ASSERT_TRUE(alice.waitForLine("connected 1")) << ::testing::PrintToString(alice.lines());
    ASSERT_TRUE(bob.waitForLine("connected 1")) << ::testing::PrintToString(bob.lines());
    EXPECT_TRUE(alice.waitForLine("joined 1002")) << ::testing::PrintToString(alice.lines());
    ASSERT_EQ(alice.leave(), 0);
    ASSERT_EQ(bob.leave(), 0);
    EXPECT_TRUE(alice.waitForState(kDisconnected));
    EXPECT_TRUE(bob.waitForState(kDisconnected));
  }
  // Everything written: the release flushes and closes both logs.
  const std::string sdk_log = releaseService();
  const std::string api_log = base::readFile(folder_.file("qovixapi.log"));
  ASSERT_FALSE(sdk_log.empty());
  canary.scanFolder(folder_.path());
  EXPECT_GE(canary.scanned().size(), 2u) << "both logs at least";
  for (const auto& entry : storage->entries()) {
    const std::string& table = std::get<0>(entry);
    const std::string where = "cache " + table + " " + std::get<1>(entry);
    canary.scanText(where, table + "\n" + std::get<1>(entry) + "\n" + std::get<2>(entry));
  }
  EXPECT_FALSE(storage->entries().empty()) << "the service keeps its install id at least";
  EXPECT_TRUE(canary.leaks().empty() && canary.unreadable().empty()) << canary.report();
  // The secrets did pass through: the call's first line shows the token
  // masked.
  EXPECT_NE((sdk_log + api_log).find("appid:'" + commons::maskTokenForLog(token) + "'"),
            std::string::npos);
}

TEST_F(JoinNetworkTest, AccountsJoinWithTheUidsTheAccessPointGaveAndStayMasked) {
  const std::string alice_account = "AliceAcct7f3e9d1bQ2";
  const std::string bob_account = "BobUserX5c2a8e4f6qW";
  LogCanary canary;
  ASSERT_TRUE(canary.plant("alice's account", alice_account));
  ASSERT_TRUE(canary.plant("bob's account", bob_account));
  servers_.accessPoint().setAccountUids({{alice_account, 7001}, {bob_account, 7002}});
  makeService("");
  service_->service()->setUseStringUid(true);
  {
    JoinClient alice(*service_, 0);
    JoinClient bob(*service_, 0);
    ASSERT_EQ(alice.joinWithAccount(kChannel, alice_account), 0);
    ASSERT_EQ(bob.joinWithAccount(kChannel, bob_account), 0);
    ASSERT_TRUE(alice.waitForState(kConnected)) << ::testing::PrintToString(alice.lines());
    ASSERT_TRUE(bob.waitForState(kConnected)) << ::testing::PrintToString(bob.lines());
    // Each was registered at the access point, and the call went on with
    // the uid it gave: the relay tells each of the other by that uid.
    EXPECT_GE(servers_.accessPoint().count(base::kApUserAccountReqUri), 2);
    // The gateway was asked for each with the uid the access point gave.
    auto asked_for = [&](uint32_t uid) {
      const std::string le = {static_cast<char>(uid), static_cast<char>(uid >> 8), '\0', '\0'};
      for (const auto& request : servers_.gateway().received(rtc::kTarvCreateChannelRequestUri)) {
        if (request.bytes.find(le) != std::string::npos) return true;
      }
      return false;
    };
    EXPECT_TRUE(asked_for(7001));
    EXPECT_TRUE(asked_for(7002));
    // With string user ids the application hears users by their accounts.
    EXPECT_TRUE(alice.waitForLine("joined " + bob_account))
        << ::testing::PrintToString(alice.lines());
    EXPECT_TRUE(bob.waitForLine("joined " + alice_account))
        << ::testing::PrintToString(bob.lines());
    ASSERT_EQ(alice.leave(), 0);
    ASSERT_EQ(bob.leave(), 0);
    EXPECT_TRUE(alice.waitForState(kDisconnected));
    EXPECT_TRUE(bob.waitForState(kDisconnected));
  }
  const std::string sdk_log = releaseService();
  ASSERT_FALSE(sdk_log.empty());
  canary.scanFolder(folder_.path());
  EXPECT_TRUE(canary.leaks().empty() && canary.unreadable().empty()) << canary.report();
  // The accounts did pass through the log, masked.
  EXPECT_NE(sdk_log.find(commons::maskTokenForLog(alice_account)), std::string::npos);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
