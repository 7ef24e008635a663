#include "sek_sdk/src/facilities/pravik/report_lbs_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"
#include "testing/loopback/loopback.h"
#include "testing/peer_process/peer_process.h"
#include "testing/report_server/report_server.h"
#include "testing/runtime/log_lines.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace rtc {
namespace {

class Owner : public IServerListOwner {
 public:
  std::vector<std::string> getIpList(int32_t kind) override {
    return builtIn && (kind == 0 || (secure && kind == 1)) ? std::vector<std::string>{"127.0.0.1"}
                                                           : std::vector<std::string>{};
  }
  int32_t getAreaCount() override { return 1; }
  bool secureFlag() override { return secure; }
  bool secure = false;
  bool builtIn = true;  // false: the balancers come from DNS alone
};

// `openssl s_server` as a TLS load balancer on loopback: it presents the
// given certificate, serves one connection, sends the client whatever the
// test wrote to its standard input (a pipe kept open) and writes what the
// client sent to its standard output.
class OpensslBalancer {
 public:
  ~OpensslBalancer() { closeInput(); }

  bool start(const testing::TestCertificate& certificate) {
    writeFile(folder_.file("cert.pem"), certificate.certificate_pem);
    writeFile(folder_.file("key.pem"), certificate.key_pem);
    const std::string openssl = testing::findPeerProgram("openssl");
    if (openssl.empty()) return false;  // scripts/install-deps.sh installs it
    closeInput();
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return false;
    input_ = input[1];
    peer_ = std::make_unique<testing::PeerProcess>();
    peer_->passDescriptor(input[0]);
    // At port 0: the server takes a port of the system's choosing, which
    // no other test can hold, and /proc tells which.
    const bool started =
        peer_->start({"sh", "-c", "exec \"$0\" \"$@\" <&3 3<&-", openssl, "s_server", "-accept",
                      "127.0.0.1:0", "-cert", folder_.file("cert.pem"), "-key",
                      folder_.file("key.pem"), "-naccept", "1", "-quiet"});
    close(input[0]);
    if (!started) return false;
    port_ = peer_->waitForTcpListener();
    return port_ != 0;
  }

  // Queued until a client connects.
  bool send(const std::vector<uint8_t>& bytes) {
    return write(input_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // The exit code once the served connection has ended (-1: still running
  // after the wait limit, then killed).
  int wait() { return peer_->wait(testing::kWaitLimit); }
  std::string received() const { return peer_->output(); }
  std::string errors() const { return peer_->errorOutput(); }
  uint16_t port() const { return port_; }

 private:
  static void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  testing::ScopedTempDir folder_{"qovix_rlbs_openssl"};
  std::unique_ptr<testing::PeerProcess> peer_;
  int input_ = -1;
  uint16_t port_ = 0;
};

// A client on its own worker asking the loopback load balancer over UDP and
// plain TCP (kind 0); the request timer is driven by the test.
class ReportLbsClientTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(lb.start()); }

  void TearDown() override {
    worker.run([&] {
      client.reset();
      factory.reset();
    });
  }

  void startClient(uint16_t lb_port = 0) {
    worker.run([&] {
      factory = std::make_unique<commons::LinkFactory>(worker.get());
      factory->tlsContext()->addTrustAnchors(testing::testPki().ca_pem);
      ReportLbsClient::Env env;
      env.linkFactory = factory.get();
      env.owner = &owner;
      env.tick = [this] { return tick; };
      env.nowMs = [] { return uint64_t{1700000000123}; };
      env.appId = [] { return std::string("0123456789abcdef0123456789abcdef"); };
      env.areaName = [] { return std::string("GLOBAL"); };
      env.domain = [](int kind) {
        return kind == 0 ? std::string("rlbs.example.test")
                         : "rlbs" + std::to_string(kind) + ".example.test";
      };
      env.ipv6Only = [this] { return ipv6Only; };
      env.queryDns = [this](const std::string& domain, ReportLbsClient::DnsCallback callback) {
        dns.emplace_back(domain, std::move(callback));
        return std::unique_ptr<commons::DnsQueryHandle>();
      };
      env.ipType = [] { return int32_t{kIpv4}; };
      env.startTimer = [this](uint32_t period) { timerPeriod = period; };
      env.stopTimer = [this] { timerPeriod = 0; };
      env.answered = [this](const commons::SocketAddress&, uint32_t code) {
        notifier.update([&] { codes.push_back(code); });
      };
      env.loadBalancerPort = lb_port != 0 ? lb_port : lb.port();
      client = std::make_unique<ReportLbsClient>(env, [this](const std::vector<ServerEntry>& s) {
        notifier.update([&] { results.push_back(s); });
      });
    });
  }

  size_t answers() {
    auto lock = notifier.lock();
    return codes.size();
  }

  uint64_t tick = 1000;
  uint32_t timerPeriod = 0;
  bool ipv6Only = false;
  Owner owner;
  testing::ReportLbServer lb;
  testing::TestWorker worker;
  testing::Notifier notifier;
  std::vector<uint32_t> codes;                                            // under notifier
  std::vector<std::vector<ServerEntry>> results;                          // under notifier
  std::vector<std::pair<std::string, ReportLbsClient::DnsCallback>> dns;  // worker
  std::unique_ptr<commons::LinkFactory> factory;
  std::unique_ptr<ReportLbsClient> client;
};

TEST_F(ReportLbsClientTest, AsksOverUdpAndTcpAndHandsOnEveryAnswerWithServers) {
  lb.setEntries({{{1, 2, 3, 4}, 9999}, {{0, 0, 0, 0, 0}, 1}, {{0, 0, 0, 0}, 2}});
  startClient();
  ASSERT_TRUE(notifier.waitUntil([&] { return codes.size() == 2; }));
  ASSERT_EQ(results.size(), 2u);
  for (const auto& servers : results) {
    // The 5-byte entry is skipped; an all-zero IPv4 address gives "".
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].host, "1.2.3.4");
    EXPECT_EQ(servers[0].ports, std::vector<uint16_t>{8130});
    EXPECT_EQ(servers[1].host, "");
  }
  const auto requests = lb.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].tcp, requests[1].tcp);
  for (const auto& request : requests) {
    EXPECT_TRUE(request.wellFormed);
    EXPECT_EQ(request.serverType, 0);
    EXPECT_EQ(request.flag, 32u);
    EXPECT_EQ(request.timeStamp, 1700000000123u);
    EXPECT_EQ(request.reserved, 0u);
    EXPECT_EQ(request.appId, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(request.channel, "report_lbs_1700000000123");
    EXPECT_EQ(request.details, (std::map<uint32_t, std::string>{{11, "GLOBAL"}}));
  }
  worker.run([&] {
    EXPECT_FALSE(client->jobPending());
    EXPECT_EQ(timerPeriod, ReportLbsClient::kRequestPeriodMs);
    ASSERT_EQ(dns.size(), 1u);
    EXPECT_EQ(dns[0].first, "rlbs.example.test");
    client->onRequestTimer();  // nothing in flight, job done
    EXPECT_EQ(timerPeriod, 0u);
  });
}

TEST_F(ReportLbsClientTest, ErrorAnswerDisablesTheBalancerAndTheRoundGoesOn) {
  lb.setCode(7);
  startClient();
  ASSERT_TRUE(notifier.waitUntil([&] { return codes.size() == 2; }));
  EXPECT_TRUE(results.empty());
  worker.run([&] {
    EXPECT_TRUE(client->jobPending());
    // Disabled for 4000 ms: the next round finds no selectable balancer.
    tick += 3999;
    client->onRequestTimer();
    EXPECT_EQ(client->requestList().countByState(kIpv4, 0), 0);
  });
  EXPECT_EQ(lb.requests().size(), 2u);
  lb.setCode(0);
  lb.setEntries({{{10, 0, 0, 9}, 1}});
  worker.run([&] {
    tick += 2;
    client->onRequestTimer();
    EXPECT_EQ(client->requestList().countByState(kIpv4, 0), 1);
  });
  ASSERT_TRUE(notifier.waitUntil([&] { return !results.empty(); }));
  // The balancer's other link may still be answering.
  auto lock = notifier.lock();
  EXPECT_EQ(results[0][0].host, "10.0.0.9");
}

TEST_F(ReportLbsClientTest, AnswersOfAnotherFlagOrWithoutServersAreNotResults) {
  struct Case {
    uint32_t flag;
    bool entries;
    bool stillInFlight;
  } cases[] = {{31, true, true}, {32, false, false}};
  for (const Case& c : cases) {
    lb.setFlag(c.flag);
    lb.setEntries(c.entries ? std::vector<testing::ReportLbServer::Entry>{{{1, 2, 3, 4}, 1}}
                            : std::vector<testing::ReportLbServer::Entry>{});
    worker.run([&] { client.reset(); });
    codes.clear();
    startClient();
    ASSERT_TRUE(notifier.waitUntil([&] { return codes.size() == 2; })) << c.flag;
    EXPECT_TRUE(results.empty());
    worker.run([&] {
      EXPECT_TRUE(client->jobPending());
      EXPECT_EQ(client->requestList().countByState(kIpv4, 0), c.stillInFlight ? 1 : 0) << c.flag;
    });
  }
}

TEST_F(ReportLbsClientTest, SilentBalancerTimesOutWithoutPenalty) {
  lb.setSilent(true);
  startClient();
  ASSERT_TRUE(lb.waitUntil([&] { return lb.requests().size() == 2; }));
  worker.run([&] {
    EXPECT_EQ(client->requestList().countByState(kIpv4, 0), 1);
    tick += ReportLbsClient::kRequestTimeoutMs;
    client->onRequestTimer();
    // Taken back and asked again at once: no disable period.
    EXPECT_EQ(client->requestList().countByState(kIpv4, 0), 1);
  });
  ASSERT_TRUE(lb.waitUntil([&] { return lb.requests().size() == 4; }));
}

TEST_F(ReportLbsClientTest, DnsAnswersAddBalancersWithoutStartingARound) {
  startClient();
  worker.run([&] {
    ASSERT_EQ(dns.size(), 1u);
    const size_t before = static_cast<size_t>(client->requestList().countByState2(kIpv4, 0));
    dns[0].second(0, {"127.0.0.2", "127.0.0.3"});
    EXPECT_GT(static_cast<size_t>(client->requestList().countByState2(kIpv4, 0)), before);
    dns[0].second(1, {});
  });
}

// The domains asked: kind 0 always, kind 2 in secure mode, kind 1 on a
// network without usable IPv4.
TEST_F(ReportLbsClientTest, DomainsAskedFollowSecureModeAndTheIpv6OnlyNetwork) {
  struct Case {
    bool secure;
    bool ipv6Only;
    std::vector<std::string> domains;
  } cases[] = {
      {false, false, {"rlbs.example.test"}},
      {false, true, {"rlbs.example.test", "rlbs1.example.test"}},
      {true, false, {"rlbs2.example.test", "rlbs.example.test"}},
  };
  for (const Case& c : cases) {
    owner.secure = c.secure;
    ipv6Only = c.ipv6Only;
    worker.run([&] {
      client.reset();
      dns.clear();
    });
    startClient();
    worker.run([&] {
      std::vector<std::string> asked;
      for (const auto& query : dns) asked.push_back(query.first);
      EXPECT_EQ(asked, c.domains) << c.secure << c.ipv6Only;
    });
  }
}

// With no built-in balancer no round runs: the balancers that DNS finds
// are asked at once (else nobody would ever ask them).
TEST_F(ReportLbsClientTest, BalancersFoundByDnsAloneAreAsked) {
  owner.builtIn = false;
  lb.setEntries({{{10, 0, 0, 7}, 1}});
  startClient();
  worker.run([&] {
    EXPECT_EQ(timerPeriod, 0u);
    ASSERT_EQ(dns.size(), 1u);
    dns[0].second(0, {"127.0.0.1"});
    EXPECT_EQ(timerPeriod, ReportLbsClient::kRequestPeriodMs);
  });
  ASSERT_TRUE(notifier.waitUntil([&] { return codes.size() == 2; }));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0][0].host, "10.0.0.7");
  EXPECT_EQ(lb.requests().size(), 2u);
}

// Secure mode: kind 2 goes over TLS only, checked against the host name; a
// balancer whose certificate names another host never sees a request, and
// nothing falls back to plain TCP. (Kind 1 has no transport here and is
// counted failed at once.)
TEST_F(ReportLbsClientTest, SecureModeAsksOverTlsAndRefusesAWrongHost) {
  const std::string previous_name = commons::defaultTlsServerName();
  commons::setDefaultTlsServerName(testing::TestPki::kHostName);
  owner.secure = true;
  struct Case {
    const testing::TestCertificate* certificate;
    bool answered;
  } cases[] = {{&testing::testPki().good, true}, {&testing::testPki().wrong_host, false}};
  for (const Case& c : cases) {
    testing::ReportLbServer tls_lb;
    ASSERT_TRUE(tls_lb.startTls(*c.certificate));
    tls_lb.setEntries({{{10, 1, 1, 1}, 1}});
    worker.run([&] { client.reset(); });
    results.clear();
    startClient(tls_lb.tlsPort());
    if (c.answered) {
      ASSERT_TRUE(notifier.waitUntil([&] { return !results.empty(); }));
      EXPECT_EQ(results[0][0].host, "10.1.1.1");
      const auto requests = tls_lb.requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_TRUE(requests[0].tls);
      EXPECT_TRUE(requests[0].wellFormed);
    } else {
      ASSERT_TRUE(tls_lb.waitUntil([&] { return tls_lb.tlsHandshakesFailed() >= 1; }));
      worker.run([&] { EXPECT_TRUE(client->jobPending()); });
      EXPECT_TRUE(tls_lb.requests().empty());
      EXPECT_TRUE(results.empty());
    }
    EXPECT_TRUE(lb.requests().empty());  // the plain balancer is never asked
    worker.run([&] { client.reset(); });
  }
  commons::setDefaultTlsServerName(previous_name);
}

// The same with OpenSSL's own server as the balancer: with the right host's
// certificate the request arrives whole and its answer is used; with
// another host's certificate the handshake is refused, nothing of the
// request reaches the server and the answer it would send is never read.
TEST_F(ReportLbsClientTest, OpensslServerAsTlsBalancerIsUsedOnlyWithTheRightHost) {
  const std::string previous_name = commons::defaultTlsServerName();
  commons::setDefaultTlsServerName(testing::TestPki::kHostName);
  owner.secure = true;
  struct Case {
    const testing::TestCertificate* certificate;
    bool accepted;
  } cases[] = {{&testing::testPki().good, true}, {&testing::testPki().wrong_host, false}};
  for (const Case& c : cases) {
    testing::LogLines lines;
    OpensslBalancer balancer;
    ASSERT_TRUE(balancer.start(*c.certificate)) << c.accepted;
    ASSERT_TRUE(
        balancer.send(testing::reportLbAnswer(0, 32, 1700000000123, {{{10, 2, 2, 2}, 1}}, {})));
    worker.run([&] { client.reset(); });
    results.clear();
    startClient(balancer.port());
    if (c.accepted) {
      ASSERT_TRUE(notifier.waitUntil([&] { return !results.empty(); })) << balancer.errors();
      EXPECT_EQ(results[0][0].host, "10.2.2.2");
      worker.run([&] {
        EXPECT_FALSE(client->jobPending());
        client.reset();  // the connection ends and the server with it
      });
      EXPECT_EQ(balancer.wait(), 0) << balancer.errors();
      const std::string bytes = balancer.received();
      const testing::ReportLbServer::Request request = testing::parseReportLbRequest(
          reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      EXPECT_TRUE(request.wellFormed) << bytes.size();
      EXPECT_EQ(request.appId, "0123456789abcdef0123456789abcdef");
      EXPECT_EQ(request.channel, "report_lbs_1700000000123");
    } else {
      // The refused handshake ends the one connection the server serves.
      EXPECT_GE(balancer.wait(), 0);
      EXPECT_EQ(balancer.received(), "");
      EXPECT_EQ(lines.count("(certificate: Hostname mismatch)", commons::kLogWarning), 1)
          << lines.all();
      worker.run([&] {
        EXPECT_TRUE(client->jobPending());
        EXPECT_TRUE(results.empty());
        client.reset();
      });
    }
    EXPECT_TRUE(lb.requests().empty());  // the plain balancer is never asked
  }
  commons::setDefaultTlsServerName(previous_name);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
