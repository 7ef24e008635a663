// Two connections join one channel over the universal transport: with
// "rtc.new_kem" true the gateway stand-in names the transport relay, and
// the connections' media-relay clients log in and talk to it over sessions
// of the transport instead of plain UDP.

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/connection/dangling_connection.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk_private/src/server_channel/tarv_client/tarv_messages.h"
#include "spdlog/spdlog.h"
#include "testing/join/join_fixture.h"
#include "testing/join/stream_messages.h"
#include "testing/log_canary/log_canary.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace testing {
namespace {

constexpr char kNewKem[] = "{\"rtc.new_kem\":true}";

class TransportJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(servers_.start());
    ASSERT_TRUE(servers_.startTransportRelay());
    service_ = std::make_unique<JoinService>(folder_.path());
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    service_.reset();
    servers_.stop();
  }

  ScopedTempDir folder_{"qovix_m3"};
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
};

TEST_F(TransportJoinTest, TwoClientsJoinOverTheTransportAndSeeEachOther) {
  // The token travels in the encrypted login and shows in no log.
  const std::string token = "007trnsTok5f8Qa2Km9Yx3Wc7Pb4Ld6Hs";
  LogCanary canary;
  ASSERT_TRUE(canary.plant("token", token));
  auto alice_owner = std::make_unique<JoinClient>(*service_, 1001);
  auto bob_owner = std::make_unique<JoinClient>(*service_, 1002);
  JoinClient& alice = *alice_owner;
  JoinClient& bob = *bob_owner;
  ASSERT_EQ(alice.setParameters(kNewKem), 0);
  ASSERT_EQ(bob.setParameters(kNewKem), 0);

  ASSERT_EQ(alice.join(kChannel, token.c_str()), 0);
  ASSERT_TRUE(alice.waitForLine("connected 1")) << ::testing::PrintToString(alice.lines());
  ASSERT_EQ(bob.join(kChannel, token.c_str()), 0);
  ASSERT_TRUE(bob.waitForLine("connected 1")) << ::testing::PrintToString(bob.lines());
  EXPECT_TRUE(alice.waitForLine("joined 1002")) << ::testing::PrintToString(alice.lines());
  EXPECT_TRUE(bob.waitForLine("joined 1001")) << ::testing::PrintToString(bob.lines());

  // Both users logged in to the transport relay, none to the UDP one, and
  // the stand-in found nothing to refuse in what the clients sent. A join
  // slower than the link manager's time-out window logs in once more.
  std::set<uint32_t> users;
  for (const TransportRelayServer::Login& login : servers_.transportRelay().logins()) {
    users.insert(login.facts.uid);
  }
  EXPECT_EQ(users, (std::set<uint32_t>{1001, 1002}));
  EXPECT_EQ(servers_.transportRelay().refusals(), 0) << servers_.transportRelay().lastRefusal();
  EXPECT_EQ(servers_.relay().clientCount(), 0u);

  ASSERT_EQ(bob.leave(), 0);
  EXPECT_TRUE(bob.waitForState(kDisconnected)) << ::testing::PrintToString(bob.lines());
  EXPECT_TRUE(alice.waitForLine("left 1002 0")) << ::testing::PrintToString(alice.lines());
  ASSERT_EQ(alice.leave(), 0);
  EXPECT_TRUE(alice.waitForState(kDisconnected));

  // The logins did carry it (detail 21); everything written is flushed by
  // the release.
  for (const TransportRelayServer::Login& login : servers_.transportRelay().logins()) {
    const auto entry = login.facts.details.find(21);
    ASSERT_NE(entry, login.facts.details.end());
    EXPECT_EQ(entry->second, token);
  }
  alice_owner.reset();
  bob_owner.reset();
  service_.reset();
  spdlog::shutdown();
  canary.scanFolder(folder_.path());
  EXPECT_GE(canary.scanned().size(), 2u) << "both logs at least";
  EXPECT_TRUE(canary.leaks().empty() && canary.unreadable().empty()) << canary.report();
}

// Refusals that end the call: the connection fails with the reason, and
// the link's code reaches the application as an error.
TEST_F(TransportJoinTest, RefusalsThatEndTheCallFailTheConnection) {
  struct Row {
    uint32_t result;
    const char* failed;
    const char* error;
  };
  const Row rows[] = {
      {2, "failed 9", "error 109"},   // the token has expired
      {14, "failed 3", "error 123"},  // the user is banned
  };
  uint32_t uid = 1001;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    servers_.transportRelay().setLoginResult(row.result);
    const int logins = static_cast<int>(servers_.transportRelay().logins().size());
    // A user of its own per row.
    JoinClient alice(*service_, uid++);
    ASSERT_EQ(alice.setParameters(kNewKem), 0);
    ASSERT_EQ(alice.join(kChannel, "refused-token"), 0);
    EXPECT_TRUE(alice.waitForLine(row.failed)) << ::testing::PrintToString(alice.lines());
    EXPECT_TRUE(alice.waitForLine(row.error)) << ::testing::PrintToString(alice.lines());
    EXPECT_EQ(alice.state(), kFailed);
    EXPECT_EQ(alice.countLines("connected 1"), 0u);
    // Refused over the transport, not over UDP.
    EXPECT_GT(static_cast<int>(servers_.transportRelay().logins().size()), logins);
    EXPECT_EQ(servers_.relay().clientCount(), 0u);
    ASSERT_EQ(alice.leave(), 0);
  }
}

// A relay that falls silent (its sessions stay up, nothing is answered) is
// given up after 4000 ms without an answer (link reason 106, connection
// reason 14), and the call goes on through the other relay the gateway
// named.
TEST_F(TransportJoinTest, ASilentRelayIsGivenUpAfterFourSecondsForTheOther) {
  TransportRelayServer other;
  ASSERT_TRUE(other.start());
  servers_.gateway().setTransportRelays(
      {GatewayServer::server("127.0.0.1", servers_.transportRelay().port(), "m1-ticket"),
       GatewayServer::server("127.0.0.1", other.port(), "m1-ticket")});
  JoinClient alice(*service_, 1001);
  ASSERT_EQ(alice.setParameters(kNewKem), 0);
  ASSERT_EQ(alice.join(kChannel), 0);
  ASSERT_TRUE(alice.waitForLine("connected 1")) << ::testing::PrintToString(alice.lines());
  // The client picks one of the two.
  const bool on_first = servers_.transportRelay().logins().size() == 1;
  TransportRelayServer& quiet = on_first ? servers_.transportRelay() : other;
  TransportRelayServer& next = on_first ? other : servers_.transportRelay();
  ASSERT_EQ(quiet.logins().size(), 1u);
  ASSERT_EQ(next.logins().size(), 0u);
  const auto silent_at = std::chrono::steady_clock::now();
  quiet.setSilent(true);

  ASSERT_TRUE(alice.waitForLine("reconnecting 14", std::chrono::seconds(20)))
      << ::testing::PrintToString(alice.lines());
  // Counted from the last answer, which came at most one keep-alive round
  // (500 ms) before the silence.
  EXPECT_GE(std::chrono::steady_clock::now() - silent_at, std::chrono::milliseconds(3500));
  EXPECT_TRUE(alice.waitForState(kConnected, std::chrono::seconds(20)))
      << ::testing::PrintToString(alice.lines());
  EXPECT_EQ(next.logins().size(), 1u);
  EXPECT_EQ(servers_.relay().clientCount(), 0u);
  ASSERT_EQ(alice.leave(), 0);
  EXPECT_TRUE(alice.waitForState(kDisconnected));
}

// The relay stops mid-call (closing its sessions as it goes) and
// comes back at the same address: both clients give the lost link up
// (connection reason 14), log in again over new sessions, and a data-stream
// message crosses the relay again.
TEST_F(TransportJoinTest, ARelayKilledMidCallIsJoinedAgainOverNewSessions) {
  StreamMessages heard;
  JoinClient alice(*service_, 1001);
  JoinClient bob(*service_, 1002);
  ASSERT_EQ(alice.setParameters(kNewKem), 0);
  ASSERT_EQ(bob.setParameters(kNewKem), 0);
  ASSERT_EQ(bob.connection()->registerObserver(&heard), 0);
  ASSERT_EQ(alice.join(kChannel), 0);
  ASSERT_EQ(bob.join(kChannel), 0);
  // A loaded machine may take its time over the joins and the rejoins.
  constexpr std::chrono::seconds kLimit(30);
  ASSERT_TRUE(alice.waitForLine("joined 1002", kLimit)) << ::testing::PrintToString(alice.lines());
  ASSERT_TRUE(bob.waitForLine("joined 1001", kLimit)) << ::testing::PrintToString(bob.lines());

  TransportRelayServer& relay = servers_.transportRelay();
  const uint16_t port = relay.port();
  relay.stop();
  for (JoinClient* client : {&alice, &bob}) {
    ASSERT_TRUE(client->waitForLine("reconnecting 14", kLimit))
        << ::testing::PrintToString(client->lines());
  }
  // The logins of the relay's first life stay in the record.
  const size_t before = relay.logins().size();
  ASSERT_TRUE(relay.start(port));
  for (JoinClient* client : {&alice, &bob}) {
    ASSERT_TRUE(client->waitForState(kConnected, kLimit))
        << ::testing::PrintToString(client->lines());
  }
  // Each was answered by the relay's second life.
  EXPECT_GE(relay.logins().size(), before + 2);
  EXPECT_EQ(relay.refusals(), 0) << relay.lastRefusal();
  EXPECT_EQ(servers_.relay().clientCount(), 0u);

  auto* sender = dynamic_cast<rtc::RtcConnectionImpl*>(alice.connection().get());
  ASSERT_NE(sender, nullptr);
  int stream = 0;
  ASSERT_EQ(sender->createDataStream(&stream, true, true), 0);
  const std::string text = "after the relay came back";
  ASSERT_EQ(sender->sendStreamMessage(stream, text.data(), text.size()), 0);
  ASSERT_TRUE(heard.waitForCount(1));
  EXPECT_EQ(heard.messages(),
            std::vector<std::string>{"1001 " + std::to_string(stream) + " " + text});
  EXPECT_EQ(bob.connection()->unregisterObserver(&heard), 0);
  ASSERT_EQ(alice.leave(), 0);
  ASSERT_EQ(bob.leave(), 0);
}

TEST_F(TransportJoinTest, ARelayWithAnotherHostsCertificateNeverSeesTheLogin) {
  // The relay's certificate is the test CA's, but for another edge domain.
  servers_.transportRelay().stop();
  servers_.transportRelay().setCertificate(testPki().edge_wrong_host);
  ASSERT_TRUE(servers_.startTransportRelay());
  JoinClient alice(*service_, 1001);
  ASSERT_EQ(alice.setParameters(kNewKem), 0);
  ASSERT_EQ(alice.join(kChannel), 0);
  // The client refuses the proof and resets the handshake.
  ASSERT_TRUE(servers_.transportRelay().waitUntil(
      [this] { return !servers_.transportRelay().handshakeFailures().empty(); }));
  for (uint16_t kind : servers_.transportRelay().handshakeFailures()) {
    EXPECT_EQ(kind, zorvat::kResetByPeer);
  }
  EXPECT_TRUE(servers_.transportRelay().logins().empty());
  EXPECT_EQ(servers_.transportRelay().clientCount(), 0u);
  const std::vector<std::string> lines = alice.lines();
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "connected 1"), lines.end())
      << ::testing::PrintToString(lines);
  ASSERT_EQ(alice.leave(), 0);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
