// Two connections join one channel over the universal transport: with
// "rtc.new_kem" true the gateway stand-in names the transport relay, and
// the connections' media-relay clients log in and talk to it over sessions
// of the transport instead of plain UDP.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/connection/dangling_connection.h"
#include "sek_sdk_private/src/server_channel/tarv_client/tarv_messages.h"
#include "testing/join/join_fixture.h"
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
  JoinClient alice(*service_, 1001);
  JoinClient bob(*service_, 1002);
  ASSERT_EQ(alice.setParameters(kNewKem), 0);
  ASSERT_EQ(bob.setParameters(kNewKem), 0);

  ASSERT_EQ(alice.join(kChannel), 0);
  ASSERT_TRUE(alice.waitForLine("connected 1")) << ::testing::PrintToString(alice.lines());
  ASSERT_EQ(bob.join(kChannel), 0);
  ASSERT_TRUE(bob.waitForLine("connected 1")) << ::testing::PrintToString(bob.lines());
  EXPECT_TRUE(alice.waitForLine("joined 1002")) << ::testing::PrintToString(alice.lines());
  EXPECT_TRUE(bob.waitForLine("joined 1001")) << ::testing::PrintToString(bob.lines());

  // Both logins went to the transport relay, none to the UDP one, and the
  // stand-in found nothing to refuse in what the clients sent.
  EXPECT_EQ(servers_.transportRelay().logins().size(), 2u);
  EXPECT_EQ(servers_.transportRelay().refusals(), 0) << servers_.transportRelay().lastRefusal();
  EXPECT_EQ(servers_.relay().clientCount(), 0u);

  ASSERT_EQ(bob.leave(), 0);
  EXPECT_TRUE(bob.waitForState(kDisconnected)) << ::testing::PrintToString(bob.lines());
  EXPECT_TRUE(alice.waitForLine("left 1002 0")) << ::testing::PrintToString(alice.lines());
  ASSERT_EQ(alice.leave(), 0);
  EXPECT_TRUE(alice.waitForState(kDisconnected));
}

TEST_F(TransportJoinTest, ARefusedTokenFailsTheConnection) {
  servers_.transportRelay().setLoginResult(2);
  JoinClient alice(*service_, 1001);
  ASSERT_EQ(alice.setParameters(kNewKem), 0);
  ASSERT_EQ(alice.join(kChannel, "expired-token"), 0);
  EXPECT_TRUE(alice.waitForLine("failed 9")) << ::testing::PrintToString(alice.lines());
  EXPECT_EQ(alice.state(), kFailed);
  ASSERT_EQ(alice.leave(), 0);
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
