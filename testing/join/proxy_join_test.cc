// Two connections of one service joining one channel through a cloud proxy,
// end to end: the application turns the proxy on with "rtc.enable_proxy" and
// "rtc.proxy_server"; the proxy is a fixed UDP proxy (type 0), a UDP proxy
// the access point names (1), a TCP proxy the access point names (10) or the
// application names (12), or a TLS proxy the access point names (13). Once
// the proxy is up, the second connection's way to the media relay runs
// through it: the relay hears its logins from the proxy's relay sockets.
// A TLS proxy presenting another host's certificate is never logged into,
// and nothing reaches it in the clear.

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/join/join_fixture.h"
#include "testing/proxy_server/tcp_proxy_server.h"
#include "testing/proxy_server/udp_proxy_server.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace testing {
namespace {

// The access point's service flags of the three proxy kinds.
constexpr uint32_t kUdpProxyService = 0x10000;
constexpr uint32_t kTcpProxyService = 0x20000;
constexpr uint32_t kTlsProxyService = 0x40000;
// The ticket the access-point stand-in gives with every server it names.
constexpr char kLookupTicket[] = "lbs-ticket";

enum class Proxy { kUdp, kTcp, kTls };

struct ProxyCase {
  const char* name;
  int type;
  Proxy proxy;
  // The address text of "rtc.proxy_server" and whether its port is the
  // proxy's (else 0: the access point names the proxy).
  const char* address;
  bool proxyPort;
};

// The case's name stands for it in test names: its bytes hold addresses,
// which differ from one listing of the tests to the next.
void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class ProxyJoinTest : public ::testing::TestWithParam<ProxyCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(servers_.start());
    ASSERT_TRUE(udp_.start());
    ASSERT_TRUE(tcp_.start());
    ASSERT_TRUE(tls_.start());
    ApServer& ap = servers_.accessPoint();
    ap.setUniLbsServers(kUdpProxyService,
                        {GatewayServer::server("127.0.0.1", udp_.port(), "udp-proxy-ticket")});
    ap.setUniLbsServers(kTcpProxyService,
                        {GatewayServer::server("127.0.0.1", tcp_.port(), "tcp-proxy-ticket")});
    ap.setUniLbsServers(kTlsProxyService,
                        {GatewayServer::server("127.0.0.1", tls_.port(), "tls-proxy-ticket")});
    service_ = std::make_unique<JoinService>(folder_.path());
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    service_.reset();
    udp_.stop();
    tcp_.stop();
    tls_.stop();
    servers_.stop();
  }

  // The application's proxy set-up: where the proxy lookups ask (the access
  // point's plain and TLS ports; nobody answers the transport), then the
  // proxy server, then the switch.
  void configure(JoinClient& client, int type, const std::string& address, uint16_t port) {
    const StandInPorts ports = servers_.ports();
    const std::string plain = "[" + std::to_string(ports.ap) + "]";
    const std::string tls = "[" + std::to_string(ports.apTls) + "]";
    ASSERT_EQ(client.setParameters(
                  "{\"rtc.proxy.ap_ports\":" + plain + ",\"rtc.proxy.ap_zorvat_ports\":[" +
                  std::to_string(ports.transport) + "],\"rtc.proxy.ap_tls_ports\":" + tls +
                  ",\"rtc.proxy.tls_443_ports\":" + tls + "}"),
              0);
    ASSERT_EQ(client.setParameters("{\"rtc.proxy_server\":[" + std::to_string(type) + "," +
                                   quoted(address) + "," + std::to_string(port) + "]}"),
              0);
    ASSERT_EQ(client.setParameters("{\"rtc.enable_proxy\":true}"), 0);
  }

  static std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  uint16_t portOf(Proxy proxy) const {
    return proxy == Proxy::kUdp ? udp_.port() : proxy == Proxy::kTcp ? tcp_.port() : tls_.port();
  }
  std::set<uint16_t> relayPortsOf(Proxy proxy) const {
    return proxy == Proxy::kUdp   ? udp_.relayPorts()
           : proxy == Proxy::kTcp ? tcp_.relayPorts()
                                  : tls_.relayPorts();
  }
  // The proxy carries datagrams for its clients.
  bool waitForRelaying(Proxy proxy) {
    if (proxy == Proxy::kUdp) return udp_.waitUntil([&] { return udp_.relayed() > 0; });
    TcpProxyServer& server = proxy == Proxy::kTcp ? tcp_ : tls_;
    return server.waitUntil([&] { return server.udpRelayed() > 0; });
  }
  // The relay's logins so far, in order of arrival.
  std::vector<RelayServer::Received> relayLogins() {
    std::vector<RelayServer::Received> logins;
    for (uint16_t uri : {rtc::kKemLoginRequestUri, rtc::kKemEncryptedLoginRequestUri}) {
      for (RelayServer::Received& login : servers_.relay().received(uri))
        logins.push_back(std::move(login));
    }
    std::stable_sort(logins.begin(), logins.end(),
                     [](const RelayServer::Received& a, const RelayServer::Received& b) {
                       return a.arrivalMs < b.arrivalMs;
                     });
    return logins;
  }

  ScopedTempDir folder_{"qovix_proxy_join"};
  JoinStandIns servers_;
  UdpProxyServer udp_;
  TcpProxyServer tcp_{false};
  TcpProxyServer tls_{true};
  std::unique_ptr<JoinService> service_;
};

TEST_P(ProxyJoinTest, TwoClientsSeeEachOtherThroughTheProxy) {
  const ProxyCase& c = GetParam();
  // A fixed UDP proxy is used without a login: the stand-in relays for any
  // connection id.
  udp_.setOpen(c.type == 0);
  JoinClient alice(*service_, 1001);
  JoinClient bob(*service_, 1002);
  ASSERT_TRUE(alice.valid());
  ASSERT_TRUE(bob.valid());
  for (JoinClient* client : {&alice, &bob})
    configure(*client, c.type, c.address, c.proxyPort ? portOf(c.proxy) : 0);

  ASSERT_EQ(alice.join(kChannel), 0);
  // Links go direct until the proxy is up: one that joined first is then
  // reopened through the proxy (reconnecting, reconnected).
  ASSERT_TRUE(alice.waitForState(kConnected))
      << ::testing::PrintToString(alice.lines()) << "\n"
      << logLinesWith(folder_.file("qovixsdk.log"), {"state changed", "link", "roxy", "kem"});
  // The proxy is up and carries the first connection's datagrams.
  ASSERT_TRUE(waitForRelaying(c.proxy));

  // Joined now, the second connection finds the relay through the proxy.
  const size_t logins_before = relayLogins().size();
  ASSERT_EQ(bob.join(kChannel), 0);
  ASSERT_TRUE(alice.waitForLine("joined 1002")) << ::testing::PrintToString(alice.lines());
  ASSERT_TRUE(bob.waitForLine("joined 1001")) << ::testing::PrintToString(bob.lines());
  const std::vector<RelayServer::Received> logins = relayLogins();
  ASSERT_GT(logins.size(), logins_before);
  const std::set<uint16_t> proxy_ports = relayPortsOf(c.proxy);
  for (size_t i = logins_before; i < logins.size(); ++i) {
    const uint16_t port = ntohs(logins[i].from.sin_port);
    EXPECT_EQ(proxy_ports.count(port), 1u) << port;
  }

  // Logins carried the call's session and the access point's ticket, and
  // every message the proxy read matched its table.
  switch (c.proxy) {
    case Proxy::kUdp:
      if (c.type != 0) {
        EXPECT_EQ(udp_.lastTicket(), kLookupTicket);
        EXPECT_FALSE(udp_.lastSid().empty());
      }
      EXPECT_EQ(udp_.refusals(), 0) << udp_.lastRefusal();
      break;
    case Proxy::kTcp:
      EXPECT_GE(tcp_.logins(), 1);
      EXPECT_EQ(tcp_.lastTicket(), c.proxyPort ? "" : kLookupTicket);
      EXPECT_EQ(tcp_.refusals(), 0) << tcp_.lastRefusal();
      break;
    case Proxy::kTls:
      EXPECT_GE(tls_.logins(), 1);
      EXPECT_EQ(tls_.lastTicket(), kLookupTicket);
      EXPECT_EQ(tls_.clearConnections(), 0);
      EXPECT_EQ(tls_.refusals(), 0) << tls_.lastRefusal();
      break;
  }
  // No other proxy was asked for.
  if (c.proxy != Proxy::kUdp) {
    EXPECT_EQ(udp_.logins() + udp_.relayed(), 0);
  }
  if (c.proxy != Proxy::kTcp) {
    EXPECT_EQ(tcp_.connections(), 0);
  }
  if (c.proxy != Proxy::kTls) {
    EXPECT_EQ(tls_.connections(), 0);
  }

  ASSERT_EQ(bob.leave(), 0);
  ASSERT_EQ(alice.leave(), 0);
  EXPECT_TRUE(alice.waitForState(kDisconnected));
  EXPECT_TRUE(bob.waitForState(kDisconnected));
}

INSTANTIATE_TEST_SUITE_P(
    ProxyTypes, ProxyJoinTest,
    ::testing::Values(ProxyCase{"FixedUdp", 0, Proxy::kUdp, "127.0.0.1", true},
                      ProxyCase{"UdpLookedUp", 1, Proxy::kUdp, "", false},
                      ProxyCase{"TcpLookedUp", 10, Proxy::kTcp, "", false},
                      ProxyCase{"TcpNamed", 12, Proxy::kTcp, "[\"127.0.0.1\"]", true},
                      ProxyCase{"TlsLookedUp", 13, Proxy::kTls, "", false}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

// A TLS proxy whose certificate names another host: the client refuses it at
// the handshake, never logs in, sends nothing in the clear, and looks for a
// proxy again after each failure.
TEST(ProxyJoinTlsTest, AProxyWithAnotherHostsCertificateIsNeverUsed) {
  ScopedTempDir folder("qovix_proxy_wrong_host");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  TcpProxyServer wrong(true, testPki().wrong_host);
  ASSERT_TRUE(wrong.start());
  servers.accessPoint().setUniLbsServers(
      kTlsProxyService, {GatewayServer::server("127.0.0.1", wrong.port(), "tls-proxy-ticket")});
  {
    JoinService service(folder.path());
    ASSERT_EQ(service.result(), 0);
    JoinClient alice(service, 1001);
    ASSERT_TRUE(alice.valid());
    const StandInPorts ports = servers.ports();
    const std::string tls = "[" + std::to_string(ports.apTls) + "]";
    ASSERT_EQ(
        alice.setParameters("{\"rtc.proxy.ap_ports\":[" + std::to_string(ports.ap) +
                            "],\"rtc.proxy.ap_zorvat_ports\":[" + std::to_string(ports.transport) +
                            "],\"rtc.proxy.tls_443_ports\":" + tls + "}"),
        0);
    ASSERT_EQ(alice.setParameters(R"({"rtc.proxy_server":[13,"",0]})"), 0);
    ASSERT_EQ(alice.setParameters(R"({"rtc.enable_proxy":true})"), 0);
    ASSERT_EQ(alice.join(kChannel), 0);
    // Refused, then looked for and refused again.
    ASSERT_TRUE(wrong.waitUntil([&] { return wrong.failedHandshakes() >= 2; }))
        << wrong.failedHandshakes();
    EXPECT_EQ(wrong.connections(), 0);
    EXPECT_EQ(wrong.logins(), 0);
    EXPECT_EQ(wrong.clearConnections(), 0);
    alice.leave();
  }
  wrong.stop();
  servers.stop();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
