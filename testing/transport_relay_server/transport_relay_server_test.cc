#include "testing/transport_relay_server/transport_relay_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/session/transport_session.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_framer.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_owner.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "testing/transport_relay_server/transport_relay_test_support.h"
#include "testing/transport_server/loopback_session_endpoint.h"
#include "testing/wire_reader/wire_reader.h"

namespace qovix {
namespace testing {
namespace {

constexpr uint32_t kChannel = 7001;

uint16_t uriOf(const std::string& message) {
  return message.size() >= 6 ? static_cast<uint16_t>(static_cast<uint8_t>(message[4]) |
                                                     static_cast<uint8_t>(message[5]) << 8)
                             : 0;
}

// A raw client of the relay: a session endpoint whose streams carry records
// built from the tables.
class RawClient {
 public:
  RawClient(VirtualClockServices* clock, uint32_t cid, uint32_t uid)
      : cid_(cid), uid_(uid), endpoint_(clock, options(), false) {}

  static zorvat::ZorvatConnectionOptions options() {
    zorvat::ZorvatConnectionOptions options;
    options.max_packet_size = 1280;
    options.crypto = zorvat::ZorvatOptionGroup();
    return options;
  }

  bool connect(uint16_t port, std::vector<uint8_t> login) {
    if (!endpoint_.open()) return false;
    zorvat::ZorvatConnectParams params;
    params.initial_data = std::move(login);
    return endpoint_.builder()->Connect(commons::makeSocketAddress("127.0.0.1", port),
                                        std::move(params));
  }
  bool connected() { return endpoint_.owner().session != nullptr; }

  void write(uint16_t kind, const std::vector<uint8_t>& bytes) {
    zorvat::TransportStream*& stream = streams_[kind];
    if (stream == nullptr) {
      std::vector<uint8_t> meta;
      if (kind >= 2 && kind <= 4) zorvat::BuildStreamMeta(cid_, uid_, &meta);
      stream = endpoint_.owner().session->CreateOutgoingStream(kind, meta);
    }
    ASSERT_NE(stream, nullptr);
    // Taken either way: sent at once, or queued while the connection may
    // not send yet (its pacing or window); what arrives is checked after.
    const int result = stream->Write(zorvat::RefBufferSlice(zorvat::RefBuffer::CreateCopy(
                                         bytes.data(), static_cast<uint32_t>(bytes.size()))),
                                     zorvat::kWriteEndOfBatch, 0);
    EXPECT_TRUE(result == zorvat::kStreamWriteOk || result == zorvat::kStreamWriteQueued) << result;
  }

  // The messages received on streams of `kind`.
  const std::vector<std::string>& received(uint16_t kind) {
    return endpoint_.owner().received[kind];
  }
  std::vector<std::string> receivedUri(uint16_t kind, uint16_t uri) {
    std::vector<std::string> out;
    for (const std::string& message : received(kind)) {
      if (uriOf(message) == uri) out.push_back(message);
    }
    return out;
  }

  uint32_t cid() const { return cid_; }
  uint32_t uid() const { return uid_; }
  LoopbackSessionEndpoint* endpoint() { return &endpoint_; }

 private:
  uint32_t cid_;
  uint32_t uid_;
  LoopbackSessionEndpoint endpoint_;
  std::map<uint16_t, zorvat::TransportStream*> streams_;
};

class TransportRelayServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(relay_.start()); }
  void TearDown() override {
    clients_.clear();
    relay_.stop();
  }

  RawClient* client(uint32_t uid, uint32_t cid = kChannel) {
    clients_.push_back(std::make_unique<RawClient>(&clock_, cid, uid));
    return clients_.back().get();
  }
  // Pumps every client until `done` holds.
  bool pump(const std::function<bool()>& done) {
    std::vector<LoopbackSessionEndpoint*> endpoints;
    for (const auto& c : clients_) endpoints.push_back(c->endpoint());
    return pumpSessions(&clock_, endpoints, done, 20000);
  }
  // Logs in and waits for the login response.
  void join(RawClient* c) {
    ASSERT_TRUE(c->connect(relay_.port(), relay_test::login(c->cid(), c->uid())));
    ASSERT_TRUE(pump([&] { return !c->receivedUri(5, 72).empty(); }));
  }

  TransportRelayServer relay_;
  VirtualClockServices clock_{29};
  std::vector<std::unique_ptr<RawClient>> clients_;
};

// The login rides in the handshake; the answer, pongs and the users' stream
// info come back on the control stream.
TEST_F(TransportRelayServerTest, AnswersTheLoginAndTheControlDialogue) {
  RawClient* a = client(1001);
  RawClient* b = client(1002);
  join(a);
  join(b);
  ASSERT_EQ(relay_.logins().size(), 2u);
  EXPECT_EQ(relay_.logins()[0].facts.uid, 1001u);
  EXPECT_EQ(relay_.logins()[1].facts.ticket, "ticket-1");

  const std::string login_answer = a->receivedUri(5, 72)[0];
  WireReader answer(reinterpret_cast<const uint8_t*>(login_answer.data()), login_answer.size());
  uint16_t uri = 0;
  uint32_t result = 99;
  std::map<uint32_t, std::string> details;
  ASSERT_TRUE(answer.frame(1, &uri));
  ASSERT_TRUE(answer.u32("result", &result));
  ASSERT_TRUE(answer.skip("word", WireReader::kU32) && answer.skip("word", WireReader::kU32) &&
              answer.skip("server time", WireReader::kU64) &&
              answer.detailMap("details", &details));
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(details.count(1), 1u);

  a->write(5, relay_test::ping(kChannel, 1001, 424242));
  a->write(5, RecordBuilder(1, 133).u32(kChannel).u32(1001).bytes());
  ASSERT_TRUE(pump([&] { return !a->receivedUri(5, 134).empty(); }));
  // In order on the reliable stream: the pong came first.
  ASSERT_EQ(a->receivedUri(5, 147).size(), 1u);
  const std::string pong = a->receivedUri(5, 147)[0];
  WireReader in(reinterpret_cast<const uint8_t*>(pong.data()), pong.size());
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t sync = 0;
  uint64_t echoed = 0;
  ASSERT_TRUE(in.frame(1, &uri) && in.u32("cid", &cid) && in.u32("uid", &uid) &&
              in.skip("word", WireReader::kU16) && in.u32("sync", &sync) &&
              in.skip("map", WireReader::kU16) && in.skip("map", WireReader::kU16) &&
              in.u64("echoed", &echoed));
  EXPECT_EQ(cid, kChannel);
  EXPECT_EQ(uid, 1001u);
  EXPECT_EQ(sync, 3u);
  EXPECT_EQ(echoed, 424242u);
  // The other user of the channel: 16 bytes of uid, stream type, value.
  const std::string info = a->receivedUri(5, 134)[0];
  WireReader users(reinterpret_cast<const uint8_t*>(info.data()), info.size());
  uint16_t count = 0;
  uint32_t other = 0;
  ASSERT_TRUE(users.frame(1, &uri) && users.u16("users", &count) && users.u32("uid", &other));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(other, 1002u);
  EXPECT_EQ(relay_.refusals(), 0) << relay_.lastRefusal();
}

// Media on streams opened with the sender's ids, data-stream and peer
// messages reach the other users of the sender's channel and nobody else;
// a peer report goes to the peer it names and is counted.
TEST_F(TransportRelayServerTest, RelaysWithinTheChannel) {
  RawClient* a = client(1001);
  RawClient* b = client(1002);
  RawClient* elsewhere = client(1003, kChannel + 1);
  join(a);
  join(b);
  join(elsewhere);

  const std::vector<uint8_t> audio = relay_test::audio(kChannel, 1001, 1, "opus frame");
  const std::vector<uint8_t> data = relay_test::dataStream(135, kChannel, 1001, 1, "hello");
  a->write(2, audio);
  a->write(1, data);
  b->write(1, relay_test::peerFeedback(kChannel, 1002, 1001, 7, relay_test::peerReport({90, 40})));
  ASSERT_TRUE(pump([&] {
    return b->received(2).size() == 1 && !b->receivedUri(1, 135).empty() &&
           !a->receivedUri(1, 143).empty();
  }));
  EXPECT_EQ(b->received(2)[0], std::string(audio.begin(), audio.end()));
  EXPECT_EQ(b->receivedUri(1, 135)[0], std::string(data.begin(), data.end()));
  EXPECT_EQ(relay_.peerReportsFrom(1002), 1);
  // One copy each: the user of the other channel got none.
  EXPECT_EQ(relay_.relayed(), 3);
  EXPECT_TRUE(elsewhere->received(2).empty());
  EXPECT_EQ(relay_.refusals(), 0) << relay_.lastRefusal();
}

TEST_F(TransportRelayServerTest, AnswersTheScriptedLoginResult) {
  for (uint32_t code : {0u, 2u, 3u, 7u, 8u, 14u}) {
    relay_.setLoginResult(code);
    RawClient* c = client(2000 + code);
    join(c);
    const std::string answer = c->receivedUri(5, 72)[0];
    WireReader in(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
    uint16_t uri = 0;
    uint32_t result = 99;
    ASSERT_TRUE(in.frame(1, &uri) && in.u32("result", &result));
    EXPECT_EQ(result, code);
  }
  // A refused user is not in the channel: nothing of it is relayed.
  relay_.setLoginResult(0);
  RawClient* member = client(3001);
  join(member);
  relay_.setLoginResult(14);
  RawClient* banned = client(3002);
  join(banned);
  banned->write(1, relay_test::dataStream(135, kChannel, 3002, 1, "x"));
  ASSERT_TRUE(relay_.waitUntil([&] { return relay_.count(135) == 1; }));
  EXPECT_EQ(relay_.relayed(), 0);
}

// Silence answers nothing; the cues go out on the message stream.
TEST_F(TransportRelayServerTest, StaysSilentOrSendsOnCue) {
  relay_.setSilent(true);
  RawClient* c = client(1001);
  ASSERT_TRUE(c->connect(relay_.port(), relay_test::login(kChannel, 1001)));
  ASSERT_TRUE(pump([&] { return c->connected(); }));
  c->write(5, relay_test::ping(kChannel, 1001, 1));
  ASSERT_TRUE(pump([&] { return relay_.count(146) == 1; }));
  relay_.setSilent(false);
  c->write(5, relay_test::ping(kChannel, 1001, 2));
  ASSERT_TRUE(pump([&] { return !c->received(5).empty(); }));
  // In order on one stream: neither the login nor the first ping was
  // answered.
  ASSERT_EQ(c->received(5).size(), 1u);
  EXPECT_EQ(uriOf(c->received(5)[0]), 147);

  relay_.sendNotification(0, 14);
  relay_.sendTokenWillExpire(0, 1, "renew-me");
  relay_.sendCommand(0, "{\"rtc.audio.enabled\":true}");
  ASSERT_TRUE(pump([&] { return c->received(1).size() == 3; }));
  EXPECT_EQ(uriOf(c->received(1)[0]), 106);
  EXPECT_EQ(uriOf(c->received(1)[1]), 136);
  EXPECT_EQ(uriOf(c->received(1)[2]), 29);
  WireReader in(reinterpret_cast<const uint8_t*>(c->received(1)[0].data()),
                c->received(1)[0].size());
  uint16_t uri = 0;
  uint32_t code = 0;
  ASSERT_TRUE(in.frame(1, &uri) && in.u32("code", &code));
  EXPECT_EQ(code, 14u);
  EXPECT_NE(c->received(1)[2].find("rtc.audio.enabled"), std::string::npos);
}

// What does not match its table is counted, its fault kept, and dropped; the
// session goes on.
TEST_F(TransportRelayServerTest, RefusesWhatDoesNotMatchItsTable) {
  std::map<uint32_t, std::string> udp_details = relay_test::loginDetails();
  udp_details[29] = "19";
  RawClient* stranger = client(1009);
  ASSERT_TRUE(stranger->connect(relay_.port(), relay_test::login(kChannel, 1009, udp_details)));
  ASSERT_TRUE(pump([&] { return relay_.refusals() == 1; }));
  EXPECT_NE(relay_.lastRefusal().find("key 29"), std::string::npos) << relay_.lastRefusal();
  EXPECT_TRUE(relay_.logins().empty());

  RawClient* c = client(1001);
  join(c);
  c->write(5, relay_test::ping(kChannel, 1002, 1));
  ASSERT_TRUE(pump([&] { return relay_.refusals() == 2; }));
  EXPECT_NE(relay_.lastRefusal().find("uid: 1002"), std::string::npos) << relay_.lastRefusal();
  c->write(1, relay_test::peerFeedback(kChannel, 1001, 5, 7, relay_test::peerReport({1}, 38)));
  ASSERT_TRUE(pump([&] { return relay_.refusals() == 3; }));
  EXPECT_NE(relay_.lastRefusal().find("report length"), std::string::npos);
  EXPECT_EQ(relay_.peerReports(), 0);
  c->write(5, relay_test::ping(kChannel, 1001, 2));
  ASSERT_TRUE(pump([&] { return !c->receivedUri(5, 147).empty(); }));
  EXPECT_EQ(relay_.refusals(), 3);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
