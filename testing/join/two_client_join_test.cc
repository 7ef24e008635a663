// Two connections of one service join one channel end to end through the
// loopback access point, gateway and relay stand-ins.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/target_bitrate_event.h"
#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "sek_sdk_private/src/server_channel/tarv_client/tarv_messages.h"
#include "testing/join/join_fixture.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

class TwoClientJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(servers_.start());
    service_ = std::make_unique<JoinService>(folder_.path());
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    service_.reset();
    servers_.stop();
  }

  int logins() {
    return servers_.relay().count(rtc::kKemLoginRequestUri) +
           servers_.relay().count(rtc::kKemEncryptedLoginRequestUri);
  }

  ScopedTempDir folder_{"qovix_m1"};
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
};

TEST_F(TwoClientJoinTest, BothJoinSeeEachOtherLeaveAndRejoin) {
  JoinClient alice(*service_, 1001);
  JoinClient bob(*service_, 1002);
  ASSERT_TRUE(alice.valid());
  ASSERT_TRUE(bob.valid());

  ASSERT_EQ(alice.join(kChannel), 0);
  ASSERT_TRUE(alice.waitForLine("connected 1")) << ::testing::PrintToString(alice.lines());
  EXPECT_EQ(alice.state(), kConnected);
  ASSERT_EQ(bob.join(kChannel), 0);
  ASSERT_TRUE(bob.waitForLine("connected 1")) << ::testing::PrintToString(bob.lines());
  EXPECT_EQ(bob.state(), kConnected);

  // The road: the access point was asked for the channel's addresses, the
  // gateway for the channel, and both logged in at the relay.
  EXPECT_TRUE(servers_.accessPoint().waitForCount(base::kApRequireAddressReqUri, 2));
  EXPECT_GE(servers_.gateway().count(rtc::kTarvCreateChannelRequestUri), 2);
  EXPECT_GE(logins(), 2);
  EXPECT_EQ(servers_.relay().clientCount(), 2u);
  // Crypto access is on by default: the access point and the gateway were
  // asked over TLS, checked against the settings' root and name.
  EXPECT_GE(servers_.accessPoint().count(base::kApRequireAddressReqUri, ApServer::kTls), 1);
  EXPECT_GE(servers_.gatewayTls().handshakesDone(), 1);

  // Each hears of the other within 10 s.
  EXPECT_TRUE(alice.waitForLine("joined 1002")) << ::testing::PrintToString(alice.lines());
  EXPECT_TRUE(bob.waitForLine("joined 1001")) << ::testing::PrintToString(bob.lines());

  // Bob leaves: Alice hears him go (reason 0, quit), Bob is disconnected.
  alice.clearLines();
  ASSERT_EQ(bob.leave(), 0);
  EXPECT_TRUE(bob.waitForState(kDisconnected)) << ::testing::PrintToString(bob.lines());
  EXPECT_TRUE(alice.waitForLine("left 1002 0")) << ::testing::PrintToString(alice.lines());
  EXPECT_EQ(alice.state(), kConnected);

  // And comes back.
  bob.clearLines();
  ASSERT_EQ(bob.join(kChannel), 0);
  ASSERT_TRUE(bob.waitForLine("connected 1")) << ::testing::PrintToString(bob.lines());
  EXPECT_TRUE(alice.waitForLine("joined 1002")) << ::testing::PrintToString(alice.lines());
  EXPECT_TRUE(bob.waitForLine("joined 1001")) << ::testing::PrintToString(bob.lines());

  ASSERT_EQ(alice.leave(), 0);
  ASSERT_EQ(bob.leave(), 0);
  EXPECT_TRUE(alice.waitForState(kDisconnected));
  EXPECT_TRUE(bob.waitForState(kDisconnected));
}

TEST_F(TwoClientJoinTest, ATokenRefusedAtTheRelayFailsTheConnection) {
  // Login result 2: the token has expired.
  servers_.relay().setLoginResult(2);
  JoinClient alice(*service_, 1001);
  ASSERT_EQ(alice.join(kChannel, "expired-token"), 0);
  EXPECT_TRUE(alice.waitForLine("failed 9")) << ::testing::PrintToString(alice.lines());
  EXPECT_EQ(alice.state(), kFailed);
  EXPECT_GE(logins(), 1);
  ASSERT_EQ(alice.leave(), 0);
}

// The application answers the refusal with a new token: the call looks
// its channel up again with that token and joins.
TEST_F(TwoClientJoinTest, ATokenRenewedAfterARefusalJoinsWithIt) {
  servers_.relay().setLoginResult(2);
  JoinClient alice(*service_, 1001);
  ASSERT_EQ(alice.join(kChannel, "expired-token"), 0);
  ASSERT_TRUE(alice.waitForLine("failed 9")) << ::testing::PrintToString(alice.lines());
  servers_.relay().setLoginResult(0);
  ASSERT_EQ(alice.connection()->renewToken("fresh-token"), 0);
  ASSERT_TRUE(alice.waitForState(kConnected)) << ::testing::PrintToString(alice.lines());
  // The join's lookups (over UDP and TLS) carry the token it was made with,
  // the last ones the renewed one; each asks for the join's channel and uid.
  const auto requests = servers_.gateway().received(rtc::kTarvCreateChannelRequestUri);
  std::vector<std::string> keys;
  for (const auto& received : requests) {
    rtc::TarvCreateChannelRequest request;
    commons::Unpacker in(received.bytes.data(), received.bytes.size(), 2);
    ASSERT_TRUE(request.unmarshal(in));
    keys.push_back(request.key);
    EXPECT_EQ(request.channelName, kChannel);
    EXPECT_EQ(request.uid, 1001u);
  }
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys.front(), "expired-token") << ::testing::PrintToString(keys);
  EXPECT_EQ(keys.back(), "fresh-token") << ::testing::PrintToString(keys);
  ASSERT_EQ(alice.leave(), 0);
}

// connect() followed at once by disconnect() never leaves a join running
// behind the disconnect's answer (such a join would also refuse the next
// round's connect). Made from a task of the major worker, the race is
// certain: the connect's join is still queued when the disconnect comes.
// Alice must never reach the servers; Bob's join then shows they worked.
TEST_F(TwoClientJoinTest, ConnectThenDisconnectAtOnceNeverJoins) {
  constexpr int kRounds = 50;
  JoinClient alice(*service_, 1001);
  std::shared_ptr<commons::BaseWorker> major =
      commons::utilitiesContext()->threadPool->majorWorker();
  ASSERT_TRUE(major);
  for (int round = 0; round < kRounds; ++round) {
    int joined = -1;
    int left = -1;
    ASSERT_EQ(major->asyncCall(QOVIX_FROM_HERE,
                               [&] {
                                 joined = alice.join(kChannel);
                                 left = alice.leave();
                               }),
              0);
    // The first flush ends after the task, the second after what it queued.
    ASSERT_EQ(major->flushTasks(QOVIX_FROM_HERE), 0);
    ASSERT_EQ(major->flushTasks(QOVIX_FROM_HERE), 0);
    ASSERT_EQ(joined, 0) << round;
    ASSERT_EQ(left, 0) << round;
    ASSERT_EQ(alice.state(), kDisconnected) << round;
  }
  EXPECT_EQ(servers_.accessPoint().count(base::kApRequireAddressReqUri), 0);

  JoinClient bob(*service_, 1002);
  ASSERT_EQ(bob.join(kChannel), 0);
  ASSERT_TRUE(bob.waitForLine("connected 1")) << ::testing::PrintToString(bob.lines());
  EXPECT_EQ(servers_.relay().clientCount(), 1u);
  EXPECT_TRUE(alice.lines().empty()) << ::testing::PrintToString(alice.lines());
  EXPECT_EQ(alice.state(), kDisconnected);
  ASSERT_EQ(bob.leave(), 0);
  EXPECT_TRUE(bob.waitForState(kDisconnected));
}

// A leave that comes while the join is under way ends it for good, at
// whichever step it finds it: no session stays live at the relay, and no
// "connected" follows the leave. Each round leaves from the test's thread
// at once, or once a step of the join has reached its server; in the last
// step the relay has taken the login but its answer comes after the leave.
TEST_F(TwoClientJoinTest, ALeaveDuringTheJoinLeavesNoLiveLogin) {
  constexpr int kRoundsPerStep = 12;
  using Done = std::function<bool()>;
  struct Step {
    std::function<int()> count;                // requests the step's server has had
    std::function<bool(const Done&)> waitFor;  // waits on that server
    bool holdLogin;                            // the login's answer waits for the leave
  };
  auto relay_wait = [&](const Done& done) { return servers_.relay().waitUntil(done); };
  const std::vector<Step> steps = {
      {[] { return 0; }, [](const Done&) { return true; }, false},
      {[&] { return servers_.accessPoint().count(base::kApRequireAddressReqUri); },
       [&](const Done& done) { return servers_.accessPoint().waitUntil(done); }, false},
      {[&] { return servers_.gateway().count(rtc::kTarvCreateChannelRequestUri); },
       [&](const Done& done) { return servers_.gateway().waitUntil(done); }, false},
      {[&] { return logins(); }, relay_wait, false},
      {[&] { return logins(); }, relay_wait, true},
  };
  for (size_t step = 0; step < steps.size(); ++step) {
    // A connection of its own for each step: one that once joined knows its
    // role, and a call that knows it sends its quit notice as it leaves.
    JoinClient alice(*service_, 1001);
    for (int round = 0; round < kRoundsPerStep; ++round) {
      const int before = steps[step].count();
      servers_.relay().holdLogins(steps[step].holdLogin);
      ASSERT_EQ(alice.join(kChannel), 0) << step << " " << round;
      EXPECT_TRUE(steps[step].waitFor([&] { return steps[step].count() > before; }))
          << step << " " << round;
      ASSERT_EQ(alice.leave(), 0) << step << " " << round;
      servers_.relay().releaseLogins();
      ASSERT_TRUE(alice.waitForState(kDisconnected)) << step << " " << round;
      ASSERT_TRUE(servers_.relay().waitUntil([&] {
        return servers_.relay().liveClientCount() == 0;
      })) << step
          << " " << round;
    }
    // Every round opens with "connecting"; once a round has heard
    // "disconnected", nothing may report it connected.
    bool left = false;
    for (const std::string& line : alice.lines()) {
      if (line.rfind("connecting", 0) == 0) left = false;
      if (line.rfind("disconnected", 0) == 0) left = true;
      EXPECT_FALSE(left && line.rfind("connected", 0) == 0)
          << step << ::testing::PrintToString(alice.lines());
    }
    EXPECT_EQ(alice.state(), kDisconnected) << step;
  }
  // Bob's whole join outlasts any login of Alice's still on its way; then he
  // leaves and no session may be left at the relay.
  JoinClient bob(*service_, 1002);
  ASSERT_EQ(bob.join(kChannel), 0);
  ASSERT_TRUE(bob.waitForLine("connected 1")) << ::testing::PrintToString(bob.lines());
  ASSERT_EQ(bob.leave(), 0);
  EXPECT_TRUE(bob.waitForState(kDisconnected));
  EXPECT_TRUE(servers_.relay().waitUntil([&] { return servers_.relay().liveClientCount() == 0; }));
  EXPECT_EQ(servers_.relay().liveClientCount(), 0u);
}

// An application may release the service while it still holds connection
// objects, one of them in a channel and the other just out of one (its quit
// notices still being resent). Releasing the service, then using and
// dropping the connections, must touch nothing that went with the service.
TEST_F(TwoClientJoinTest, TheServiceReleasedBeforeItsConnectionsLeavesNothingDangling) {
  auto alice = std::make_unique<JoinClient>(*service_, 1001);
  auto bob = std::make_unique<JoinClient>(*service_, 1002);
  ASSERT_EQ(alice->join(kChannel), 0);
  ASSERT_EQ(bob->join(kChannel), 0);
  ASSERT_TRUE(alice->waitForLine("joined 1002")) << ::testing::PrintToString(alice->lines());
  ASSERT_TRUE(bob->waitForLine("joined 1001")) << ::testing::PrintToString(bob->lines());

  // Alice's quit notice goes out at once and is then resent every 80 ms.
  ASSERT_EQ(alice->leave(), 0);
  ASSERT_TRUE(alice->waitForState(kDisconnected)) << ::testing::PrintToString(alice->lines());
  // Other peer packets (the users' QoS summaries) travel the same way: wait
  // for the quit notice itself, a header-only message of type 5, uri 0.
  const auto quit_heard = [&] {
    static const std::vector<uint8_t> kQuit = {6, 0, 5, 0, 0, 0};
    for (const auto& message : servers_.relay().received(rtc::kKemPeerTimedPacketUri)) {
      if (message.bytes.size() >= kQuit.size() &&
          std::equal(kQuit.begin(), kQuit.end(), message.bytes.end() - kQuit.size()))
        return true;
    }
    return false;
  };
  ASSERT_TRUE(servers_.relay().waitUntil(quit_heard));

  // Bob, still in the channel, is taken out of it with the service; his
  // connection then refuses to join and leaves as a no-op.
  service_.reset();
  EXPECT_EQ(bob->state(), kDisconnected);
  EXPECT_NE(bob->join(kChannel), 0);
  EXPECT_EQ(bob->leave(), 0);
  bob.reset();
  alice.reset();
  // A service made anew joins as before.
  service_ = std::make_unique<JoinService>(folder_.path());
  ASSERT_EQ(service_->result(), 0);
  JoinClient carol(*service_, 1003);
  ASSERT_EQ(carol.join(kChannel), 0);
  EXPECT_TRUE(carol.waitForLine("connected 1")) << ::testing::PrintToString(carol.lines());
  ASSERT_EQ(carol.leave(), 0);
  EXPECT_TRUE(carol.waitForState(kDisconnected));
}

// The connections find the servers only through their own parameters, as
// an application configures them: no deployment settings point at the
// stand-ins. Crypto access is off, so the access point is asked over plain
// links; gateways are always asked over TLS, whose trust is the one setting
// installed.
class ParameterJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(servers_.startServers());
    service_ = std::make_unique<JoinService>(folder_.path());
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    service_.reset();
    servers_.stop();
  }

  ScopedTempDir folder_{"qovix_param_join"};
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
};

// A create-channel request (uri 42) as the gateway reads it: length, server
// type, uri, time stamp, key, channel name, info, detail map (uint32 keys in
// ascending order, texts), uid; all little-endian, texts with a uint16
// length. False when the bytes do not make exactly one such request.
struct GatewayRequest {
  std::string channel;
  std::map<uint32_t, std::string> details;
  std::vector<uint32_t> detailOrder;
  uint32_t uid = 0;
};

bool readGatewayRequest(const std::string& bytes, GatewayRequest& out) {
  size_t at = 0;
  auto integer = [&](size_t size, uint64_t& value) {
    if (bytes.size() - at < size) return false;
    value = 0;
    for (size_t i = 0; i < size; ++i)
      value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    at += size;
    return true;
  };
  auto text = [&](std::string& value) {
    uint64_t length = 0;
    if (!integer(2, length) || bytes.size() - at < length) return false;
    value = bytes.substr(at, length);
    at += length;
    return true;
  };
  uint64_t length = 0, server_type = 0, uri = 0, stamp = 0, count = 0, uid = 0;
  std::string key, info;
  if (!integer(2, length) || length != bytes.size() || !integer(2, server_type) ||
      server_type != 0 || !integer(2, uri) || uri != 42 || !integer(8, stamp) || !text(key) ||
      !text(out.channel) || !text(info) || !integer(2, count))
    return false;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t detail_key = 0;
    std::string value;
    if (!integer(4, detail_key) || !text(value)) return false;
    out.detailOrder.push_back(static_cast<uint32_t>(detail_key));
    out.details[static_cast<uint32_t>(detail_key)] = value;
  }
  if (!integer(4, uid) || at != bytes.size()) return false;
  out.uid = static_cast<uint32_t>(uid);
  return true;
}

TEST_F(ParameterJoinTest, ConnectionsConfiguredByParametersJoinAndSeeEachOther) {
  JoinClient alice(*service_, 1001);
  JoinClient bob(*service_, 1002);
  ASSERT_EQ(alice.setParameters(servers_.connectionParameters()), 0);
  ASSERT_EQ(bob.setParameters(servers_.connectionParameters()), 0);

  ASSERT_EQ(alice.join(kChannel), 0);
  ASSERT_EQ(bob.join(kChannel), 0);
  ASSERT_TRUE(alice.waitForLine("connected 1")) << ::testing::PrintToString(alice.lines());
  ASSERT_TRUE(bob.waitForLine("connected 1")) << ::testing::PrintToString(bob.lines());
  EXPECT_TRUE(alice.waitForLine("joined 1002")) << ::testing::PrintToString(alice.lines());
  EXPECT_TRUE(bob.waitForLine("joined 1001")) << ::testing::PrintToString(bob.lines());

  // The configured access point was asked, over plain links only; the
  // configured gateway gave both the relay.
  EXPECT_TRUE(servers_.accessPoint().waitForCount(base::kApRequireAddressReqUri, 2));
  EXPECT_EQ(servers_.accessPoint().count(base::kApRequireAddressReqUri, ApServer::kTls), 0);
  EXPECT_GE(servers_.gateway().count(rtc::kTarvCreateChannelRequestUri), 2);
  EXPECT_GE(servers_.gatewayTls().handshakesDone(), 1);
  EXPECT_EQ(servers_.relay().clientCount(), 2u);

  ASSERT_EQ(alice.leave(), 0);
  ASSERT_EQ(bob.leave(), 0);
  EXPECT_TRUE(alice.waitForState(kDisconnected));
  EXPECT_TRUE(bob.waitForState(kDisconnected));
}

// With the gateway's TLS side down, a parameter-only join in transport mode
// finds its relay over the universal transport alone: the gateway behind it
// proves the edge name of its address, takes the request from the
// handshake and answers on the session.
TEST_F(ParameterJoinTest, TheGatewayIsReachedOverTheTransport) {
  servers_.gatewayTls().stop();
  JoinClient alice(*service_, 1001);
  ASSERT_EQ(alice.setParameters(servers_.connectionParameters()), 0);
  ASSERT_EQ(alice.join(kChannel), 0);
  ASSERT_TRUE(alice.waitForLine("connected 1")) << ::testing::PrintToString(alice.lines());
  int over_transport = 0;
  for (const GatewayServer::Received& received :
       servers_.gateway().received(rtc::kTarvCreateChannelRequestUri)) {
    EXPECT_FALSE(received.overTcp);
    if (received.overTransport) ++over_transport;
  }
  EXPECT_GE(over_transport, 1);
  EXPECT_GE(servers_.gatewayTransport().sessions(), 1);
  EXPECT_TRUE(servers_.gatewayTransport().handshakeFailures().empty());
  EXPECT_EQ(servers_.relay().clientCount(), 1u);
  ASSERT_EQ(alice.leave(), 0);
  EXPECT_TRUE(alice.waitForState(kDisconnected));
}

// The role set before the join is the one the gateway hears: a broadcaster
// reports its role and bitrate, an audience member role 2 and bitrate 0.
TEST_F(ParameterJoinTest, TheGatewayHearsEachUsersRoleAndBitrate) {
  JoinClient alice(*service_, 1001);
  JoinClient bob(*service_, 1002);
  ASSERT_EQ(alice.setParameters(servers_.connectionParameters()), 0);
  ASSERT_EQ(bob.setParameters(servers_.connectionParameters()), 0);
  ASSERT_EQ(bob.setParameters("{\"rtc.client_role\":2}"), 0);
  ASSERT_EQ(alice.join(kChannel), 0);
  ASSERT_EQ(bob.join(kChannel), 0);
  ASSERT_TRUE(alice.waitForLine("connected 1")) << ::testing::PrintToString(alice.lines());
  ASSERT_TRUE(bob.waitForLine("connected 1")) << ::testing::PrintToString(bob.lines());

  std::map<uint32_t, GatewayRequest> by_uid;
  for (const GatewayServer::Received& received :
       servers_.gateway().received(rtc::kTarvCreateChannelRequestUri)) {
    GatewayRequest request;
    ASSERT_TRUE(readGatewayRequest(received.bytes, request));
    EXPECT_EQ(request.channel, kChannel);
    EXPECT_TRUE(std::is_sorted(request.detailOrder.begin(), request.detailOrder.end()));
    EXPECT_EQ(std::adjacent_find(request.detailOrder.begin(), request.detailOrder.end()),
              request.detailOrder.end());
    for (uint32_t always : {7u, 9u, 11u}) EXPECT_EQ(request.details.count(always), 1u) << always;
    by_uid[request.uid] = request;
  }
  ASSERT_EQ(by_uid.count(1001), 1u);
  ASSERT_EQ(by_uid.count(1002), 1u);
  const GatewayRequest& broadcaster = by_uid[1001];
  const GatewayRequest& audience = by_uid[1002];
  EXPECT_EQ(broadcaster.details.at(9), "1");
  const std::string& bitrate = broadcaster.details.at(7);
  ASSERT_FALSE(bitrate.empty());
  EXPECT_EQ(bitrate.find_first_not_of("0123456789"), std::string::npos) << bitrate;
  EXPECT_GT(std::stoul(bitrate), 0u);
  EXPECT_EQ(audience.details.at(9), "2");
  EXPECT_EQ(audience.details.at(7), "0");

  ASSERT_EQ(alice.leave(), 0);
  ASSERT_EQ(bob.leave(), 0);
  EXPECT_TRUE(alice.waitForState(kDisconnected));
  EXPECT_TRUE(bob.waitForState(kDisconnected));
}

// The application hears its own network grade every statistics tick: unknown
// (0) while no media-relay link has been evaluated (pongs without counters),
// the best grade (1) once the relay's pongs carry counters of a loss-free
// loopback link.
TEST_F(TwoClientJoinTest, ApplicationHearsItsNetworkGrade) {
  const struct {
    const char* name;
    bool counters;
    const char* heard;
    const char* never;
  } kCases[] = {
      {"no link evaluated", false, "quality 1001 0 0", "quality 1001 1 1"},
      {"clean link", true, "quality 1001 1 1", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.counters) servers_.relay().setPong(0, {{0, 0}, {1, 0}}, {{3, 0}, {5, 0}, {7, 0}}, {});
    JoinClient alice(*service_, 1001);
    ASSERT_TRUE(alice.valid());
    ASSERT_EQ(alice.join(kChannel), 0);
    ASSERT_TRUE(alice.waitForLine("connected 1")) << ::testing::PrintToString(alice.lines());
    EXPECT_TRUE(alice.waitForQuality(c.heard, std::chrono::seconds(20)))
        << ::testing::PrintToString(alice.qualities());
    if (c.never != nullptr) {
      const std::vector<std::string> heard = alice.qualities();
      EXPECT_EQ(std::count(heard.begin(), heard.end(), c.never), 0)
          << ::testing::PrintToString(heard);
    }
    ASSERT_EQ(alice.leave(), 0);
    EXPECT_TRUE(alice.waitForState(kDisconnected));
  }
}

// Each user tells the others its grades every statistics tick, and each
// application hears the others' grades from them. The video is on (the
// parameter is the service's, so for both): while the target bitrate of the
// event bus keeps rising each reads 8 ("ramping up"), far longer than three
// ticks without a new peak would allow, and hears that 8 from the other (the
// fall-back on the other's losses would give 1). A target at 85 % of the
// video's ends the ramp-up: both then hear each other's link graded.
TEST_F(TwoClientJoinTest, PeersHearEachOthersGradeAndTheVideoRampUp) {
  servers_.relay().setPong(0, {{0, 0}, {1, 0}}, {{3, 0}, {5, 0}, {7, 0}}, {});
  JoinClient alice(*service_, 1001);
  JoinClient bob(*service_, 1002);
  ASSERT_TRUE(alice.valid());
  ASSERT_TRUE(bob.valid());
  ASSERT_EQ(bob.setParameters("{\"rtc.video.enabled\":true}"), 0);
  ASSERT_EQ(alice.join(kChannel), 0);
  ASSERT_EQ(bob.join(kChannel), 0);
  ASSERT_TRUE(alice.waitForLine("joined 1002")) << ::testing::PrintToString(alice.lines());
  ASSERT_TRUE(bob.waitForLine("joined 1001")) << ::testing::PrintToString(bob.lines());
  std::shared_ptr<commons::EventBus> bus = commons::processEventBus();
  ASSERT_NE(bus, nullptr);

  const auto count = [](const std::vector<std::string>& heard, const std::string& line) {
    return std::count(heard.begin(), heard.end(), line);
  };
  // A rising target after each grade Bob hears (two per tick), far below
  // the 510 kbps that would end the ramp-up.
  int32_t bps = 50000;
  for (int round = 0; round < 60; ++round) {
    const std::vector<std::string> heard = bob.qualities();
    if (count(heard, "quality 1002 8 8") >= 5 && count(heard, "quality 1001 8 8") > 0 &&
        count(alice.qualities(), "quality 1002 8 8") > 0)
      break;
    ASSERT_TRUE(bob.waitForQualityCount(heard.size() + 1)) << ::testing::PrintToString(heard);
    bps += 5000;
    bus->post(commons::kEventTargetBitrate, rtc::TargetBitrateEvent{0, bps});
  }
  const std::vector<std::string> ramping = bob.qualities();
  EXPECT_GE(count(ramping, "quality 1002 8 8"), 5) << ::testing::PrintToString(ramping);
  EXPECT_EQ(count(ramping, "quality 1002 1 1"), 0) << ::testing::PrintToString(ramping);
  EXPECT_EQ(count(ramping, "quality 1001 1 1"), 0) << ::testing::PrintToString(ramping);
  EXPECT_TRUE(alice.waitForQuality("quality 1002 8 8", std::chrono::milliseconds(0)))
      << ::testing::PrintToString(alice.qualities());
  EXPECT_TRUE(bob.waitForQuality("quality 1001 8 8", std::chrono::milliseconds(0)))
      << ::testing::PrintToString(ramping);

  // Both links are up (both read 8), so from here on a 1 can only come from
  // the users' own grading.
  const size_t bob_mark = ramping.size();
  const size_t alice_mark = alice.qualities().size();
  bus->post(commons::kEventTargetBitrate, rtc::TargetBitrateEvent{0, 600000});
  EXPECT_TRUE(bob.waitForQuality("quality 1002 1 1", std::chrono::seconds(10), bob_mark))
      << ::testing::PrintToString(bob.qualities());
  EXPECT_TRUE(alice.waitForQuality("quality 1002 1 1", std::chrono::seconds(10), alice_mark))
      << ::testing::PrintToString(alice.qualities());
  EXPECT_TRUE(bob.waitForQuality("quality 1001 1 1", std::chrono::seconds(10), bob_mark))
      << ::testing::PrintToString(bob.qualities());

  ASSERT_EQ(alice.leave(), 0);
  ASSERT_EQ(bob.leave(), 0);
  EXPECT_TRUE(alice.waitForState(kDisconnected));
  EXPECT_TRUE(bob.waitForState(kDisconnected));
}

}  // namespace
}  // namespace testing
}  // namespace qovix
