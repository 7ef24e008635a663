#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_client2.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"
#include "qovix_universal_transport/zorvat/core/stream/tolerance_queue.h"
#include "qovix_universal_transport/zorvat/core/time_delta.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_context_kem_call.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"
#include "sek_sdk_private/src/server_channel/kem_transport/frames/kem_media_packet.h"
#include "sek_sdk_private/src/server_channel/messages/kem_control_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_peer_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

struct Written {
  uint16_t kind;
  uint16_t uri;
  uint8_t flags;
  std::vector<uint8_t> bytes;
};

// The transport as the client sees it: records what the client asks and
// lets the test play the transport's callbacks.
class FakeLink : public IKemTransportLink {
 public:
  bool open(const commons::SocketAddress& server, const KemTransportOptions& options) override {
    ++opens;
    server_ = server;
    openOptions = options;
    return openResult;
  }
  bool connect(std::vector<uint8_t> initial_data, const std::string& host_name,
               const KemTransportOptions& options) override {
    initialData = std::move(initial_data);
    hostName = host_name;
    connectOptions = options;
    ++connects;
    return true;
  }
  bool hasSession() const override { return session; }
  int write(uint16_t kind, const std::vector<uint8_t>&, const uint8_t* data, size_t size,
            uint8_t flags) override {
    Written w{kind, static_cast<uint16_t>(data[4] | (data[5] << 8)), flags,
              std::vector<uint8_t>(data, data + size)};
    written.push_back(std::move(w));
    // As a stream does: its visitor hears of every frame it sends.
    auto settings = streamSettings.find(kind);
    if (writeResult == 0 && settings != streamSettings.end() && settings->second.visitor) {
      settings->second.visitor->OnFrameSent(static_cast<uint32_t>(size), true, false);
    }
    return writeResult;
  }
  void closeSession(uint16_t error) override { closes.push_back(error); }
  void reset() override {
    ++resets;
    session = false;
  }
  int socketHandle() const override { return 7; }
  commons::SocketAddress peerAddress() const override { return server_; }
  KemTransportStats stats() const override { return statsValue; }
  int64_t bufferedBytes() const override { return buffered; }
  int64_t pacingRateBps() const override { return pacing; }
  int64_t bandwidthEstimateBps() const override { return estimate; }
  // Streams exist once written; the pair follows the stream writer's rule.
  bool setRedundancy(uint16_t kind, uint8_t group, uint8_t repeated) override {
    if (!wroteKind(kind) || repeated >= group) return false;
    redundancy = {group, repeated};
    return true;
  }
  bool getRedundancy(uint16_t kind, uint8_t* group, uint8_t* repeated) const override {
    if (!wroteKind(kind)) return false;
    *group = redundancy.first;
    *repeated = redundancy.second;
    return true;
  }
  bool wroteKind(uint16_t kind) const {
    for (const Written& w : written) {
      if (w.kind == kind) return true;
    }
    return false;
  }
  void clearStream(uint16_t kind) override { cleared.push_back(kind); }
  void setBitrateLimits(int64_t min_bps, int64_t max_bps) override { limits = {min_bps, max_bps}; }
  void configureStreams(uint16_t kind, const KemStreamSettings& settings) override {
    streamSettings[kind] = settings;
  }
  int32_t maxStreamPayload() const override { return maxPayload; }

  int count(uint16_t uri) const {
    int n = 0;
    for (const Written& w : written) n += w.uri == uri;
    return n;
  }

  bool openResult = true;
  bool session = false;
  int writeResult = 0;
  int opens = 0;
  int connects = 0;
  int resets = 0;
  std::vector<uint16_t> closes;
  std::vector<uint16_t> cleared;
  std::vector<uint8_t> initialData;
  std::string hostName;
  KemTransportOptions openOptions;
  KemTransportOptions connectOptions;
  std::vector<Written> written;
  KemTransportStats statsValue;
  int64_t buffered = 0;
  int64_t pacing = 0;
  int64_t estimate = 0;
  int32_t maxPayload = 0;
  std::pair<int64_t, int64_t> limits{-1, -1};
  std::pair<uint8_t, uint8_t> redundancy{1, 0};
  std::map<uint16_t, KemStreamSettings> streamSettings;

 private:
  commons::SocketAddress server_;
};

std::vector<uint8_t> packed(const commons::PackableMessage& message) {
  commons::Packer packer;
  EXPECT_EQ(message.pack(packer), 0);
  return std::vector<uint8_t>(packer.data(), packer.data() + packer.length());
}

class KemClient2Test : public ::testing::Test, public SignalSubscriber {
 protected:
  void SetUp() override {
    context_ = std::make_unique<CallContext>(&engine_, &notification_);
    call_ = std::make_unique<CallContextKemCall>(context_.get());
    context_->setCallState(CallState::kCall);
    context_->setChannelId(77);
    context_->setLocalUid(1001);
    context_->setLoginStrategy(kLoginSingle);
    context_->setCallManager(&manager_);
    context_->setPeerManager(peers_);
    engine_.setParameters(
        "{\"rtc.kem_timeout_period\":4000,\"rtc.video.enabled\":true,\"rtc.audio.enabled\":true}");
    context_->localStreamState().update();
    context_->kemLoginSignal.connect(this, [this](const KemLinkEvent& e) { events_.push_back(e); });
    client_ = std::make_unique<KemClient2>(
        call_.get(), nullptr, nullptr, 0, [this] { ++activity_; }, nullptr, KemClient2Timings(),
        [this] { return now_; },
        [this](IKemTransportLinkVisitor*) {
          auto link = std::make_unique<FakeLink>();
          link_ = link.get();
          return link;
        });
  }
  void TearDown() override {
    client_.reset();
    context_->kemLoginSignal.disconnect(this);
  }

  commons::SocketAddress server(const char* ip = "10.1.2.3") {
    return commons::makeSocketAddress(ip, 4001);
  }
  void deliver(uint16_t kind, const std::vector<uint8_t>& bytes, uint16_t stream_id = 9) {
    auto settings = link_->streamSettings.find(kind);
    if (settings != link_->streamSettings.end() && settings->second.visitor) {
      settings->second.visitor->OnFrameReceived(static_cast<uint32_t>(bytes.size()), true);
    }
    client_->onStreamData(kind, stream_id, bytes.data(), bytes.size());
  }
  void answer(uint32_t result) {
    KemLoginResponse response;
    response.result = result;
    deliver(kKemStreamControl, packed(response));
  }
  // Session set up and login answered with 0.
  void joinClient() {
    ASSERT_EQ(client_->join(server(), "ticket", 2), 0);
    client_->onLinkReady(true);
    link_->session = true;
    client_->onSessionCreated();
    answer(0);
    ASSERT_TRUE(client_->isJoined());
  }
  std::vector<uint8_t> audioFrom(uint32_t uid, uint16_t seq) {
    KemMediaPacket packer(77, uid);
    auto packet = std::make_shared<MediaAudioPacket>();
    packet->seq = seq;
    packet->payload = "opus";
    MediaBuffer buffer;
    EXPECT_TRUE(packer.pack(packet, &buffer));
    return *buffer;
  }

  base::ParameterEngine engine_;
  testing::FakeEngineNotification notification_;
  testing::FakeCallManager manager_;
  std::shared_ptr<testing::FakePeerManager> peers_ = std::make_shared<testing::FakePeerManager>();
  std::unique_ptr<CallContext> context_;
  std::unique_ptr<CallContextKemCall> call_;
  std::unique_ptr<KemClient2> client_;
  FakeLink* link_ = nullptr;
  std::vector<KemLinkEvent> events_;
  uint64_t now_ = 100000;
  int activity_ = 0;
};

TEST_F(KemClient2Test, JoinStartRules) {
  // No attempt left, then one that is used up.
  EXPECT_EQ(client_->join(server(), "ticket", 0), -11);
  EXPECT_EQ(link_, nullptr);
  EXPECT_EQ(client_->join(server(), "ticket", 1), 0);
  EXPECT_EQ(link_->opens, 1);
  EXPECT_EQ(client_->connect(0), -11);
  // A missing ticket in an ordinary call without a fixed server list.
  EXPECT_EQ(client_->join(server(), "", 2), -2);
  context_->setCallState(CallState::kEchoTest);
  EXPECT_EQ(client_->join(server(), "", 2), 0);
  context_->setCallState(CallState::kCall);
  // No session can be set up.
  link_->openResult = false;
  EXPECT_EQ(client_->join(server(), "ticket", 2), -13);
  link_->openResult = true;
  joinClient();
  EXPECT_EQ(client_->join(server("10.9.9.9"), "other", 2), -5);
  EXPECT_EQ(client_->getServerAddress(), server());
}

TEST_F(KemClient2Test, LoginTravelsAsInitialDataWithEdgeHostName) {
  engine_.setParameters("{\"rtc.cc_type\":-1,\"rtc.remote_cc_type\":8}");
  ASSERT_EQ(client_->join(server(), "ticket-abc", 2), 0);
  EXPECT_FALSE(link_->openOptions.ccType.has_value());
  client_->onLinkReady(true);
  ASSERT_EQ(link_->connects, 1);
  EXPECT_EQ(link_->connectOptions.ccType.value_or(-1), 8);
  const std::string suffix = commons::DeploymentSettings::current().edgeDomainSuffix;
  EXPECT_EQ(link_->hostName, "10-1-2-3" + suffix);
  commons::Unpacker in(link_->initialData.data(), link_->initialData.size(), 2);
  KemLoginRequest login;
  ASSERT_TRUE(login.unmarshal(in));
  EXPECT_EQ(login.uri(), kKemLoginRequestUri);
  EXPECT_EQ(login.ticket, "ticket-abc");
  EXPECT_EQ(login.cid, 77u);
  EXPECT_EQ(login.uid, 1001u);

  struct HostCase {
    const char* ip;
    std::string host;
  };
  for (const HostCase& c :
       {HostCase{"0.0.0.0", suffix}, HostCase{"192.168.0.1", "192-168-0-1" + suffix}}) {
    client_->disconnect();
    ASSERT_EQ(client_->join(server(c.ip), "t", 2), 0);
    client_->onLinkReady(true);
    EXPECT_EQ(link_->hostName, c.host);
  }
  engine_.setParameters("{\"rtc.cc_type\":0,\"rtc.remote_cc_type\":9}");
  client_->disconnect();
  ASSERT_EQ(client_->join(server(), "t", 2), 0);
  EXPECT_EQ(link_->openOptions.ccType.value_or(-1), 0);
  client_->onLinkReady(true);
  EXPECT_FALSE(link_->connectOptions.ccType.has_value());
}

TEST_F(KemClient2Test, LoginTooLargeIsNotAttempted) {
  context_->setInfo(std::string(1100, 'i'));
  ASSERT_EQ(client_->join(server(), "ticket", 2), 0);
  client_->onLinkReady(true);
  EXPECT_EQ(link_->connects, 0);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].code, 107);
  EXPECT_EQ(events_[0].result, 0);
  EXPECT_EQ(events_[0].text, "login too large");
}

TEST_F(KemClient2Test, LoginAnswersAndRefusals) {
  struct Case {
    uint32_t result;
    int32_t code;
    bool address;
  };
  const std::vector<Case> cases = {{0, 0, true},    {3, 119, false}, {4, 119, false},
                                   {7, 121, true},  {8, 122, true},  {10, 122, true},
                                   {14, 123, true}, {16, 123, true}, {99, 107, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    events_.clear();
    client_->disconnect();
    ASSERT_EQ(client_->join(server(), "ticket", 2), 0);
    client_->onLinkReady(true);
    link_->session = true;
    answer(c.result);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].code, c.code);
    EXPECT_EQ(static_cast<uint32_t>(events_[0].result), c.result);
    EXPECT_EQ(!events_[0].server.isEmpty(), c.address);
    EXPECT_EQ(client_->isJoined(), c.code == 0);
    EXPECT_EQ(client_->keepAliveRunning(), c.code == 0);
  }
}

TEST_F(KemClient2Test, ExpiredTokenReportsOnceAndSwitchesStrategy) {
  ASSERT_EQ(client_->join(server(), "ticket", 2), 0);
  answer(2);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].code, 109);
  EXPECT_EQ(context_->loginStrategy(), kLoginRefused);
  ASSERT_EQ(client_->join(server(), "ticket", 2), 0);
  answer(2);
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(KemClient2Test, SecondLoginAnswerCountsASecondJoin) {
  joinClient();
  answer(0);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].code, 0);
  EXPECT_EQ(events_[1].joinCount, 2u);
  EXPECT_TRUE(events_[0].firstJoin);
}

TEST_F(KemClient2Test, EarlyDataIsDroppedNotJoined) {
  ASSERT_EQ(client_->join(server(), "ticket", 2), 0);
  client_->onLinkReady(true);
  link_->session = true;
  KemPing1Response pong;
  deliver(kKemStreamControl, packed(pong));
  KemServerNotification notification;
  notification.code = 14;
  deliver(kKemStreamMessages, packed(notification));
  deliver(kKemStreamAudio, audioFrom(1002, 1));
  EXPECT_FALSE(client_->isJoined());
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(client_->earlyDataDropped(), 3u);
  EXPECT_EQ(manager_.count("onAudioPackets"), 0);
  answer(0);
  EXPECT_TRUE(client_->isJoined());
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].code, 0);
}

TEST_F(KemClient2Test, KeepAliveBoundaries) {
  joinClient();
  link_->written.clear();
  // Idle exactly the time-out: no time-out; idle 1000 pings.
  now_ += 4000;
  client_->onKeepAliveTick();
  EXPECT_TRUE(events_.size() == 1u);
  EXPECT_EQ(link_->count(kKemPing1RequestUri), 1);
  // A fresh message, last ping 1999 ms ago: no ping.
  deliver(kKemStreamControl, packed(KemPing1Response()));
  link_->written.clear();
  now_ += 999;
  deliver(kKemStreamControl, packed(KemPing1Response()));
  now_ += 999;
  client_->onKeepAliveTick();
  EXPECT_EQ(link_->count(kKemPing1RequestUri), 0);
  now_ += 1;
  client_->onKeepAliveTick();
  EXPECT_EQ(link_->count(kKemPing1RequestUri), 1);
  // One more millisecond than the time-out: one 106, then the timer is off.
  now_ += 4001;
  client_->onKeepAliveTick();
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].code, 106);
  EXPECT_FALSE(client_->keepAliveRunning());
  now_ += 5000;
  client_->onKeepAliveTick();
  EXPECT_EQ(events_.size(), 2u);
}

TEST_F(KemClient2Test, SessionCloseAndNotifications) {
  joinClient();
  client_->onSessionClosed(1);
  EXPECT_EQ(events_.size(), 1u);
  joinClient();
  client_->onSessionClosed(2);
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[2].code, 131);
  EXPECT_FALSE(client_->keepAliveRunning());

  struct Case {
    uint32_t code;
    int32_t reported;
  };
  for (const Case& c : {Case{14, 123}, Case{0, 107}, Case{8, 122}}) {
    SCOPED_TRACE(c.code);
    events_.clear();
    joinClient();
    events_.clear();
    link_->closes.clear();
    KemServerNotification notification;
    notification.code = c.code;
    deliver(kKemStreamMessages, packed(notification));
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].code, c.reported);
    EXPECT_TRUE(events_[0].server.isEmpty());
    ASSERT_EQ(link_->closes.size(), 1u);
    EXPECT_EQ(link_->closes[0], 2);
    EXPECT_FALSE(client_->isJoined());
  }
}

// The writer's link failed mid-call: a new session to the same server and
// the login again, without using an attempt; the keep-alive still guards
// the new login.
TEST_F(KemClient2Test, AFailedLinkIsSetUpAgainAndLogsInAgain) {
  client_->onLinkRebuild();  // no server yet: nothing to rebuild towards
  EXPECT_EQ(link_, nullptr);
  struct Case {
    bool answered;
    int32_t code;
    uint32_t moreJoins;
  };
  for (const Case& c : {Case{true, 0, 1}, Case{false, 106, 0}}) {
    SCOPED_TRACE(c.answered);
    client_->disconnect();
    joinClient();
    const uint32_t joins = client_->joinCount();
    const int opens = link_->opens;
    const int connects = link_->connects;
    const int32_t attempts = client_->attemptsLeft();
    events_.clear();
    client_->onLinkRebuild();
    EXPECT_EQ(link_->opens, opens + 1);
    EXPECT_FALSE(client_->isJoined());
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(client_->attemptsLeft(), attempts);
    EXPECT_EQ(client_->sendPing1(), -3);
    client_->onLinkReady(true);
    ASSERT_EQ(link_->connects, connects + 1);
    EXPECT_FALSE(link_->initialData.empty());
    if (c.answered) {
      link_->session = true;
      client_->onSessionCreated();
      answer(0);
    } else {
      now_ += 4001;
      client_->onKeepAliveTick();
    }
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].code, c.code);
    EXPECT_EQ(events_[0].joinCount, joins + c.moreJoins);
    EXPECT_EQ(client_->isJoined(), c.answered);
  }
}

// The video payload follows the session's largest stream frame: when the
// session starts and at each change; a size not known yet (0) leaves the
// setting alone.
TEST_F(KemClient2Test, VideoPayloadFollowsTheSessionsFrames) {
  base::IParameter* item = engine_.createParameter("che.video.maxVideoPayload",
                                                   base::kParameterUint, base::kParameterPlain);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(client_->join(server(), "ticket", 2), 0);
  struct Step {
    bool created;  // a new session, else a change of the current one
    int32_t bytes;
    uint32_t expected;
  };
  for (const Step& step : {Step{true, 0, 0}, Step{true, 1200, 1200}, Step{false, 1350, 1350},
                           Step{false, 0, 1350}, Step{false, -1, 1350}, Step{true, 1100, 1100}}) {
    SCOPED_TRACE(step.bytes);
    if (step.created) {
      link_->maxPayload = step.bytes;
      link_->session = true;
      client_->onSessionCreated();
    } else {
      client_->onMaxPayloadChanged(step.bytes);
    }
    base::ParameterValue value;
    ASSERT_TRUE(item->getValue(value));
    EXPECT_EQ(value.uintValue, step.expected);
  }
  item->release();
}

// A change of the local streams, or a pong whose version disagrees,
// schedules one sync; what arrives before the alarm goes in that one, and a
// reset voids it.
TEST_F(KemClient2Test, SyncIsScheduledOnceAndSentByTheAlarm) {
  context_->localStreamStateSignal.emit();  // not joined
  EXPECT_FALSE(client_->syncPending());
  joinClient();
  const uint32_t version = context_->localStreamState().version();
  auto pong = [this](uint32_t sync) {
    KemPing1Response response;
    response.syncVersion = sync;
    deliver(kKemStreamControl, packed(response));
  };
  auto syncs = [this] { return link_->count(kKemSyncRequestUri); };
  pong(version);
  EXPECT_FALSE(client_->syncPending());
  pong(version + 1);
  pong(version + 2);
  context_->localStreamStateSignal.emit();
  EXPECT_TRUE(client_->syncPending());
  EXPECT_EQ(syncs(), 0);
  client_->onSyncAlarm();
  ASSERT_EQ(syncs(), 1);
  EXPECT_FALSE(client_->syncPending());
  KemSyncRequest sent;
  commons::Unpacker in(link_->written.back().bytes.data(), link_->written.back().bytes.size(), 2);
  ASSERT_TRUE(sent.unmarshal(in));
  EXPECT_EQ(sent.syncVersion, version);
  EXPECT_EQ(link_->written.back().kind, kKemStreamControl);

  context_->localStreamStateSignal.emit();
  EXPECT_TRUE(client_->syncPending());
  client_->disconnect();
  EXPECT_FALSE(client_->syncPending());
  client_->onSyncAlarm();
  EXPECT_EQ(syncs(), 1);
}

TEST_F(KemClient2Test, OperationsBeforeJoinAndTheUdpOnlyOnes) {
  ASSERT_EQ(client_->join(server(), "ticket", 2), 0);
  link_->session = true;
  DataStreamMessage message;
  PeerPacketRecord peer;
  AudioPacketList audio;
  audio.packets.emplace_back();
  EXPECT_EQ(client_->sendAudioBundle(audio), -3);
  EXPECT_EQ(client_->sendAudioPacket(AudioPacketRecord()), -3);
  EXPECT_EQ(client_->sendVideoPacket(VideoPacketRecord()), -3);
  EXPECT_EQ(client_->sendDataStreamMessage(message), -3);
  EXPECT_EQ(client_->sendPeerTimedPacket(peer), -3);
  EXPECT_EQ(client_->sendPeerPacket("x"), -3);
  EXPECT_EQ(client_->sendOpaquePayload("x"), -3);
  EXPECT_EQ(client_->sendVideoRtcpFeedback(5, 7, "x"), -3);
  EXPECT_EQ(client_->changeClientRole(), -3);
  EXPECT_EQ(client_->leave(), -3);
  EXPECT_TRUE(link_->written.empty());
  EXPECT_EQ(client_->sendVideoResendRequest(1, {1}, 0, 0), 0);
  EXPECT_EQ(client_->sendAudioResendRequest(1, {1}, 0), 0);
  EXPECT_EQ(client_->sendDataStreamState(message), 0);
  EXPECT_EQ(client_->getLink(), nullptr);
  EXPECT_TRUE(link_->written.empty());
}

TEST_F(KemClient2Test, SendsGoOnTheirStreamKinds) {
  joinClient();
  link_->written.clear();
  AudioPacketList audio;
  audio.packets.emplace_back();
  audio.packets.back().payload = "opus";
  EXPECT_EQ(client_->sendAudioBundle(audio), 0);
  // The engine's audio comes one record at a time.
  AudioPacketRecord single;
  single.sequence = 77;
  single.timestamp = 0x9A31;
  single.codec = 5;
  single.word = 0xC0FFEE01;
  single.payload = "opus-77";
  EXPECT_EQ(client_->sendAudioPacket(single), 0);
  VideoPacketRecord high;
  VideoPacketRecord low;
  low.streamType = 1;
  EXPECT_EQ(client_->sendVideoPacket(high), 0);
  EXPECT_EQ(client_->sendVideoPacket(low), 0);
  DataStreamMessage reliable;
  reliable.streamWord = 3;
  DataStreamMessage unreliable;
  unreliable.streamWord = -3;
  EXPECT_EQ(client_->sendDataStreamMessage(reliable), 0);
  EXPECT_EQ(client_->sendDataStreamMessage(unreliable), 0);
  EXPECT_EQ(client_->sendVideoRtcpFeedback(5, 6, "f"), 0);
  EXPECT_EQ(client_->sendVideoRtcpFeedback(5, 7, "f"), 0);
  struct Expect {
    uint16_t kind;
    uint16_t uri;
    uint8_t flags;
  };
  const std::vector<Expect> expected = {{2, 25, 3},  {2, 25, 3},  {3, 148, 0}, {4, 148, 0},
                                        {1, 135, 0}, {0, 119, 0}, {5, 143, 0}, {1, 143, 0}};
  ASSERT_EQ(link_->written.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(link_->written[i].kind, expected[i].kind);
    EXPECT_EQ(link_->written[i].uri, expected[i].uri);
    EXPECT_EQ(link_->written[i].flags, expected[i].flags);
  }
  // The single record reads back whole, as the local user's.
  MediaAudioPacketList read;
  ASSERT_TRUE(KemMediaPacket::unpack(link_->written[1].bytes.data(), link_->written[1].bytes.size(),
                                     &read, 2));
  ASSERT_EQ(read.packets.size(), 1u);
  EXPECT_EQ(read.packets[0]->seq, 77);
  EXPECT_EQ(read.packets[0]->aux, 0x9A31u);
  EXPECT_EQ(read.packets[0]->stamp, 0xC0FFEE01u);
  EXPECT_EQ(read.packets[0]->mark, 5);
  EXPECT_EQ(read.packets[0]->payload, "opus-77");
  EXPECT_EQ(read.packets[0]->uid, 1001u);
  // Audio off: refused, nothing written.
  engine_.setParameters("{\"rtc.audio.enabled\":false}");
  const size_t written = link_->written.size();
  EXPECT_EQ(client_->sendAudioBundle(audio), -5);
  EXPECT_EQ(client_->sendAudioPacket(single), -5);
  EXPECT_EQ(link_->written.size(), written);
}

TEST_F(KemClient2Test, MalformedDeliveriesAreDropped) {
  joinClient();
  manager_.clearCalls();
  KemDataStreamPacket data;
  data.streamWord = 0x2005;
  std::vector<uint8_t> good = packed(data);
  std::vector<uint8_t> long_declared = good;
  long_declared[0] = static_cast<uint8_t>(good.size() + 1);
  std::vector<uint8_t> below_header = good;
  below_header[0] = 5;
  below_header[1] = 0;
  KemUsersStreamInfoResponse info;
  info.users.resize(2);
  std::vector<uint8_t> overrun = packed(info);
  overrun[6] = 200;  // the count
  std::vector<uint8_t> audio_cut = audioFrom(1002, 1);
  audio_cut.resize(audio_cut.size() - 1);
  struct Case {
    const char* name;
    uint16_t kind;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"declared past the delivery", kKemStreamMessages, long_declared},
      {"declared below the header", kKemStreamMessages, below_header},
      {"count overrun", kKemStreamControl, overrun},
      {"four bytes", kKemStreamControl, {4, 0, 1, 0}},
      {"audio cut", kKemStreamAudio, audio_cut},
  };
  uint64_t dropped = client_->malformedDropped();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deliver(c.kind, c.bytes);
    EXPECT_EQ(client_->malformedDropped(), ++dropped);
  }
  EXPECT_TRUE(manager_.calls().empty());
  // The well-formed ones pass.
  deliver(kKemStreamMessages, good);
  deliver(kKemStreamAudio, audioFrom(1002, 2));
  EXPECT_EQ(manager_.count("onDataStreamMessage"), 1);
  EXPECT_EQ(manager_.count("onAudioPackets"), 1);
  // Data stream 7 is not a data stream the client takes.
  data.streamWord = 7;
  deliver(kKemStreamMessages, packed(data));
  EXPECT_EQ(manager_.count("onDataStreamMessage"), 1);
}

TEST_F(KemClient2Test, ActivityCallbackAtMostOncePerSecond) {
  joinClient();
  now_ += 1001;
  const int before = activity_;
  for (int i = 0; i < 10; ++i) {
    deliver(kKemStreamAudio, audioFrom(1002, static_cast<uint16_t>(i)));
    deliver(kKemStreamControl, packed(KemPing1Response()));
    now_ += 100;
  }
  EXPECT_EQ(activity_ - before, 1);
  now_ += 1000;
  deliver(kKemStreamAudio, audioFrom(1002, 99));
  EXPECT_EQ(activity_ - before, 2);
}

TEST_F(KemClient2Test, PeerTableIsCapped) {
  joinClient();
  for (uint32_t uid = 1; uid <= KemClient2::kMaxPeers + 10; ++uid) {
    deliver(kKemStreamAudio, audioFrom(uid, 1), 3);
    now_ += 1;
  }
  EXPECT_EQ(client_->peerCount(), KemClient2::kMaxPeers);
  // The users heard from longest ago went.
  EXPECT_FALSE(client_->hasPeer(1));
  EXPECT_TRUE(client_->hasPeer(KemClient2::kMaxPeers + 10));
  for (uint16_t stream = 100; stream < 120; ++stream)
    deliver(kKemStreamAudio, audioFrom(5000, 1), stream);
  EXPECT_EQ(client_->peerStreamCount(5000), KemClient2::kMaxStreamsPerPeer);
}

TEST_F(KemClient2Test, PeerReportsPerUser) {
  joinClient();
  deliver(kKemStreamAudio, audioFrom(1002, 1), 11);
  deliver(kKemStreamAudio, audioFrom(1003, 1), 12);
  const uint64_t heard = now_;
  // Without a per-stream rate list every user gets a report with no entry.
  link_->statsValue.peerLossFraction = 0.5f;
  link_->written.clear();
  client_->onReportTick();
  ASSERT_EQ(link_->count(kKemVideoRtcpFeedbackUri), 2);
  KemVideoRtcpFeedbackPacket feedback;
  commons::Unpacker in(link_->written[0].bytes.data(), link_->written[0].bytes.size(), 2);
  ASSERT_TRUE(feedback.unmarshal(in));
  EXPECT_EQ(feedback.type, 7);
  EXPECT_EQ(feedback.peerUid, 1002u);
  EXPECT_EQ(link_->written[0].kind, kKemStreamMessages);
  PeerReceiveReport report;
  ASSERT_TRUE(report.read(std::string(feedback.feedback.begin(), feedback.feedback.end())));
  EXPECT_EQ(report.slots[1], 16384);
  EXPECT_TRUE(report.entries.empty());
  // With a list: a user whose streams show no rate gets none.
  link_->statsValue.peerStreamRates = std::vector<std::pair<uint16_t, int64_t>>{{11, 64000}};
  link_->written.clear();
  client_->onReportTick();
  ASSERT_EQ(link_->count(kKemVideoRtcpFeedbackUri), 1);
  // Pruning: silent 20 000 ms stays, 20 001 ms goes.
  now_ = heard + 20000;
  client_->onReportTick();
  EXPECT_TRUE(client_->hasPeer(1002));
  now_ = heard + 20001;
  client_->onReportTick();
  EXPECT_FALSE(client_->hasPeer(1002));
  EXPECT_FALSE(client_->hasPeer(1003));
}

TEST_F(KemClient2Test, QueueGuardBoundary) {
  joinClient();
  ASSERT_EQ(client_->sendVideoPacket(VideoPacketRecord()), 0);
  link_->pacing = 8000;    // 1000 bytes a second
  link_->buffered = 2000;  // 2000 ms
  client_->onQueueGuardTick();
  EXPECT_TRUE(link_->cleared.empty());
  link_->buffered = 2001;
  client_->onQueueGuardTick();
  ASSERT_EQ(link_->cleared.size(), 1u);
  EXPECT_EQ(link_->cleared[0], kKemStreamVideoHigh);
  EXPECT_EQ(manager_.count("onVideoRtcpFeedback"), 1);
}

TEST_F(KemClient2Test, TokensNeverReachTheLog) {
  const std::string canary = "CANARY-token-0123456789";
  qovix::testing::LogCapture log;
  context_->setKey(canary);
  joinClient();
  client_->renewToken(canary);
  KemRenewTokenResponse wrong;
  wrong.token = canary + "-other";
  deliver(kKemStreamControl, packed(wrong));
  PrivilegeWillExpireNotice notice;
  notice.token = canary;
  deliver(kKemStreamMessages, packed(notice));
  deliver(kKemStreamMessages, packed(notice));
  client_->changeClientRole();
  const std::string& text = log.text();
  EXPECT_NE(text.find("send renew token req"), std::string::npos);
  EXPECT_NE(text.find("response token is not the renew one len="), std::string::npos);
  EXPECT_EQ(text.find("CANARY"), std::string::npos);
  EXPECT_EQ(tokenLogText("abc").rfind("len=3 hash=", 0), 0u);
}

TEST_F(KemClient2Test, CommandsGoThroughTheAllowList) {
  joinClient();
  KemCommandNotification command;
  command.payload = "{\"rtc.video.bitrate_limit\":640,\"rtc.kem_list\":[\"198.51.100.9\"]}";
  deliver(kKemStreamMessages, packed(command));
  EXPECT_EQ(context_->parameters().video.bitrateLimit.value(), 640);
  // Not a key a server may set.
  EXPECT_TRUE(context_->parameters().network.kemList.value().empty());
}

// The counters the ping carries and the pong judges: frames the client
// wrote, media that arrived; a session started over counts from 0 again.
TEST_F(KemClient2Test, MediaCountersFeedPingAndLinkQuality) {
  std::vector<KemLinkQualityReport> reports;
  context_->kemLinkQualitySignal.connect(
      this, [&reports](const KemLinkQualityReport& r) { reports.push_back(r); });
  joinClient();
  auto last_ping = [this] {
    KemPing1Request ping;
    for (const Written& w : link_->written) {
      if (w.uri != kKemPing1RequestUri) continue;
      commons::Unpacker in(w.bytes.data(), w.bytes.size(), 2);
      ping = KemPing1Request();
      EXPECT_TRUE(ping.unmarshal(in));
    }
    return ping;
  };
  for (uint16_t i = 0; i < 3; ++i) {
    AudioPacketRecord audio;
    audio.sequence = i;
    audio.payload = "opus";
    ASSERT_EQ(client_->sendAudioPacket(audio), 0);
  }
  ASSERT_EQ(client_->sendVideoPacket(VideoPacketRecord()), 0);
  ASSERT_EQ(client_->sendVideoPacket(VideoPacketRecord()), 0);
  // A write the stream refused is no frame sent.
  link_->writeResult = kKemWriteBlocked;
  ASSERT_NE(client_->sendVideoPacket(VideoPacketRecord()), 0);
  link_->writeResult = 0;
  ASSERT_EQ(client_->sendPing1(), 0);
  KemPing1Request ping = last_ping();
  EXPECT_EQ(ping.downlinkCounters[28], 3u);
  EXPECT_EQ(ping.uplinkCounters[29], 2u);

  for (uint16_t i = 0; i < 36; ++i) deliver(kKemStreamAudio, audioFrom(1002, i));
  link_->statsValue.rttMs = 42;
  KemPing1Response pong;
  pong.syncVersion = context_->localStreamState().version();
  // Audio up: the server got 90 of 100; audio down: it sent 40, 36 came.
  // Video: no key 31 reads as nothing received.
  pong.firstCounters = {{28, 100}, {30, 90}, {32, 40}};
  pong.secondCounters = {{29, 50}};
  deliver(kKemStreamControl, packed(pong));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].linkIndex, 0);
  EXPECT_EQ(reports[0].rttMs, 42u);
  EXPECT_EQ(reports[0].audioUpLoss, 10u);
  EXPECT_EQ(reports[0].audioDownLoss, 10u);
  EXPECT_EQ(reports[0].videoUpLoss, 100u);
  EXPECT_EQ(client_->rexferStats().audioBuffer().bytesReceived(), 36 * audioFrom(1002, 0).size());

  client_->onSessionClosed(7);
  EXPECT_EQ(client_->rexferStats().audioBuffer().arrivals(), 0u);
  EXPECT_EQ(client_->rexferStats().videoBuffer().framesSent(), 0u);
  link_->written.clear();
  joinClient();
  ASSERT_EQ(client_->sendPing1(), 0);
  ping = last_ping();
  EXPECT_EQ(ping.downlinkCounters[28], 0u);
  EXPECT_EQ(ping.uplinkCounters[29], 0u);
  context_->kemLinkQualitySignal.disconnect(this);
}

// The tolerance queue: the configured tolerance, the limits the call sets,
// the queue guard and a session started over each reach it.
TEST_F(KemClient2Test, ToleranceQueueFollowsSettingsAndEvents) {
  using zorvat::Bandwidth;
  using zorvat::TimeDelta;
  const Bandwidth available = Bandwidth::FromKBitsPerSecond(1000);
  const Bandwidth drain = Bandwidth::FromKBitsPerSecond(960);
  // 12000 queued bytes drain in 100 ms; the smoothed delay reaches 75 ms
  // in two queries. Unset, the tolerance is 50 ms and the target is cut.
  auto target_after_queue = [&](zorvat::ToleranceQueue& queue) {
    queue.TargetBitrate(TimeDelta::FromMilliseconds(1000), available, drain, 12000);
    return queue.TargetBitrate(TimeDelta::FromMilliseconds(1100), available, drain, 12000);
  };
  EXPECT_LT(target_after_queue(client_->toleranceQueue()), available);
  engine_.setParameters("{\"rtc.queue_tolerance\":120}");
  KemClient2 tolerant(
      call_.get(), nullptr, nullptr, 1, nullptr, nullptr, KemClient2Timings(),
      [this] { return now_; },
      [](IKemTransportLinkVisitor*) { return std::make_unique<FakeLink>(); });
  EXPECT_EQ(target_after_queue(tolerant.toleranceQueue()), available);

  // Limits: the session's send algorithm gets minimum and maximum, the
  // queue derives its start rate from them (half the maximum here).
  joinClient();
  client_->setBitrateLimits(0, 100000, 400000);
  EXPECT_EQ(link_->limits, std::make_pair(int64_t{100000}, int64_t{400000}));
  EXPECT_EQ(client_->toleranceQueue().TargetBitrate(TimeDelta::FromMilliseconds(5000),
                                                    Bandwidth::Zero(), drain, 0),
            Bandwidth::FromKBitsPerSecond(200));

  struct Case {
    const char* name;
    std::function<void()> event;
    bool resets;
  };
  const Case cases[] = {
      {"queue guard below its limit", [this] { client_->onQueueGuardTick(); }, false},
      {"other queue event", [this] { client_->onMediaQueueEvent(2); }, false},
      {"queue guard drops the video queue",
       [this] {
         link_->buffered = 2001;
         client_->onQueueGuardTick();
         link_->buffered = 0;
       },
       true},
      {"session closed", [this] { client_->onSessionClosed(7); }, true},
  };
  ASSERT_EQ(client_->sendVideoPacket(VideoPacketRecord()), 0);
  link_->pacing = 8000;
  int64_t t = 10000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!client_->isJoined()) joinClient();
    zorvat::ToleranceQueue& queue = client_->toleranceQueue();
    queue.TargetBitrate(TimeDelta::FromMilliseconds(t += 100), available, drain, 12000);
    ASSERT_GT(queue.queue_delay(), TimeDelta::Zero());
    c.event();
    EXPECT_EQ(queue.queue_delay() == TimeDelta::Zero(), c.resets);
  }
}

// What the streams resend is left out of the queue's target: the keep-alive
// feeds the resent bytes of video and audio.
TEST_F(KemClient2Test, KeepAliveFeedsResentBytesToTheQueue) {
  joinClient();
  client_->onKeepAliveTick();
  // 100 000 video and 25 000 audio bytes resent within one second: 1 Mbit/s,
  // of which the smoothed rate takes a tenth at once.
  client_->rexferStats().videoBuffer().OnFrameWritten(100000, false, true);
  client_->rexferStats().audioBuffer().OnFrameWritten(25000, false, true);
  client_->rexferStats().audioBuffer().OnFrameWritten(5000, false, false);
  now_ += 1000;
  deliver(kKemStreamControl, packed(KemPing1Response()));
  client_->onKeepAliveTick();
  EXPECT_EQ(client_->toleranceQueue().subtracted_rate(),
            zorvat::Bandwidth::FromKBitsPerSecond(100));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix

namespace qovix {
namespace rtc {
namespace {

// Records what the client gives the connection's media control.
class RecordingMediaControl : public IMediaControl {
 public:
  void requestKeyFrame(uint32_t, uint32_t) override {}
  int setEncoderSetting(const TargetBitrateRecord&) override { return 0; }
  void onVideoRtcpFeedback(uint32_t, int32_t, const std::string&) override {}
  void onNetworkEstimate(int64_t bps, float loss, uint32_t sent) override {
    estimates.push_back({bps, loss, sent});
  }
  struct Estimate {
    int64_t bps;
    float loss;
    uint32_t sent;
  };
  std::vector<Estimate> estimates;
};

uint32_t lowHalf(int32_t v) { return static_cast<uint32_t>(v) & 0xFFFF; }
uint32_t highHalf(int32_t v) { return static_cast<uint32_t>(v) >> 16; }

// The six link values every 2 s, in the order the call statistics read
// them (two per argument, low half first).
TEST_F(KemClient2Test, LinkStatisticsGoToTheCallStatistics) {
  std::vector<std::vector<uint32_t>> seen;
  context_->kemEvent124Signal.connect(this, [&](int32_t a, int32_t b, int32_t c) {
    seen.push_back({lowHalf(a), highHalf(a), lowHalf(b), highHalf(b), lowHalf(c), highHalf(c)});
  });
  client_->onLinkStatsTick();  // no session yet
  EXPECT_TRUE(seen.empty());
  joinClient();
  struct Case {
    const char* name;
    std::function<void(KemTransportStats&)> fill;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {"nothing reported by the peer",
       [](KemTransportStats& s) {
         s.ownBandwidthBps = 2000000;
         s.maxPacketSize = 1350;
       },
       {0, 0, 0, 2000, 0, 1350}},
      {"every value",
       [](KemTransportStats& s) {
         s.peerBandwidthBps = 1500000;
         s.peerSendRateBps = 800999;
         s.peerStreamRates =
             std::vector<std::pair<uint16_t, int64_t>>{{11, 64000}, {65535, 900000}};
         s.ownBandwidthBps = 2000000;
         s.paddingRateBps = 50000;
         s.maxPacketSize = 1350;
       },
       {1500, 800, 900, 2000, 50, 1350}},
      {"a list without its total, values beyond 16 bits",
       [](KemTransportStats& s) {
         s.peerStreamRates = std::vector<std::pair<uint16_t, int64_t>>{{11, 64000}};
         s.ownBandwidthBps = int64_t{100} * 1000 * 1000 * 1000;
         s.paddingRateBps = -5;
         s.maxPacketSize = 70000;
       },
       {0, 0, 0, 65535, 0, 65535}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link_->statsValue = KemTransportStats();
    c.fill(link_->statsValue);
    seen.clear();
    client_->onLinkStatsTick();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], c.expected);
  }
  context_->kemEvent124Signal.disconnect(this);
}

// With each round of peer reports: the link's jitter once, and per report
// sent the user's peer-reported jitter and last feedback value.
TEST_F(KemClient2Test, JitterAndPeerReportSignals) {
  std::vector<std::pair<int32_t, int32_t>> jitter;
  std::vector<std::vector<int32_t>> reports;
  context_->kemEvent123Signal.connect(
      this, [&](int32_t up, int32_t down) { jitter.emplace_back(up, down); });
  context_->kemEvent122Signal.connect(this, [&](int32_t uid, int32_t j, int32_t last) {
    reports.push_back({uid, j, last});
  });
  joinClient();
  client_->onReportTick();  // nobody heard yet
  EXPECT_TRUE(jitter.empty());
  deliver(kKemStreamAudio, audioFrom(1002, 1), 11);
  deliver(kKemStreamAudio, audioFrom(1003, 1), 12);
  // Unknown values read 0.
  client_->onReportTick();
  ASSERT_EQ(jitter.size(), 1u);
  EXPECT_EQ(jitter[0], std::make_pair(0, 0));
  EXPECT_EQ(reports, (std::vector<std::vector<int32_t>>{{1002, 0, 0}, {1003, 0, 0}}));
  link_->statsValue.uplinkJitter95 = 30;
  link_->statsValue.downlinkJitter95 = 45;
  link_->statsValue.peerJitter95 = 12;
  link_->statsValue.peerLastValue = 7;
  // Only 1002's stream shows a rate: only its report goes, and is raised.
  link_->statsValue.peerStreamRates = std::vector<std::pair<uint16_t, int64_t>>{{11, 64000}};
  jitter.clear();
  reports.clear();
  client_->onReportTick();
  EXPECT_EQ(jitter, (std::vector<std::pair<int32_t, int32_t>>{{30, 45}}));
  EXPECT_EQ(reports, (std::vector<std::vector<int32_t>>{{1002, 12, 7}}));
  context_->kemEvent123Signal.disconnect(this);
  context_->kemEvent122Signal.disconnect(this);
}

// The local tracks' bitrate range (kbit/s) bounds the session and the
// tolerance queue; a range without a maximum leaves the limits alone.
TEST_F(KemClient2Test, TrackBitrateRangeBoundsTheLink) {
  using zorvat::Bandwidth;
  using zorvat::TimeDelta;
  joinClient();
  struct Case {
    int32_t minKbps;
    int32_t maxKbps;
    std::pair<int64_t, int64_t> limits;
  };
  const Case cases[] = {
      {300, 900, {300000, 900000}},
      {0, 0, {300000, 900000}},  // unchanged
      {-5, 600, {0, 600000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxKbps);
    context_->localUserEventSignal.emit(c.minKbps, c.maxKbps);
    EXPECT_EQ(link_->limits, c.limits);
  }
  // Without a start rate the queue starts at half the maximum.
  EXPECT_EQ(client_->toleranceQueue().TargetBitrate(TimeDelta::FromMilliseconds(5000),
                                                    Bandwidth::Zero(), Bandwidth::Zero(), 0),
            Bandwidth::FromKBitsPerSecond(300));
}

// The session's unsent bytes turn into a send estimate; each new one goes
// to the media control and on the bandwidth signal once, the keep-alive
// repeats the last one, and a session started over forgets it.
TEST_F(KemClient2Test, BandwidthUpdatesReachTheMediaControl) {
  RecordingMediaControl control;
  context_->setMediaControl(&control);
  std::vector<int32_t> signalled;
  context_->kemEvent125Signal.connect(this, [&](int32_t bps) { signalled.push_back(bps); });
  client_->onBandwidthUpdate(0);  // no session
  EXPECT_TRUE(signalled.empty());
  joinClient();
  link_->estimate = 1000000;
  link_->pacing = 1000000;
  link_->statsValue.ownLossFraction = 0.25f;
  link_->statsValue.sentPackets = 40;
  client_->onBandwidthUpdate(0);
  ASSERT_EQ(signalled.size(), 1u);
  const int64_t first = client_->lastBandwidthBps();
  EXPECT_GT(first, 0);
  EXPECT_EQ(signalled[0], first);
  ASSERT_EQ(control.estimates.size(), 1u);
  EXPECT_EQ(control.estimates[0].bps, first);
  EXPECT_EQ(control.estimates[0].loss, 0.25f);
  EXPECT_EQ(control.estimates[0].sent, 40u);
  // The same estimate again: nothing new.
  client_->onBandwidthUpdate(0);
  EXPECT_EQ(signalled.size(), 1u);
  EXPECT_EQ(control.estimates.size(), 1u);
  // A deep queue (1 s at the drain rate, over several updates) cuts it.
  for (int i = 0; i < 5; ++i) {
    now_ += 100;
    client_->onBandwidthUpdate(125000);
  }
  ASSERT_GE(signalled.size(), 2u);
  EXPECT_LT(client_->lastBandwidthBps(), first);
  EXPECT_EQ(signalled.back(), client_->lastBandwidthBps());
  EXPECT_EQ(control.estimates.back().bps, client_->lastBandwidthBps());
  // The keep-alive hands the last estimate on again.
  const size_t before = control.estimates.size();
  client_->onKeepAliveTick();
  ASSERT_EQ(control.estimates.size(), before + 1);
  EXPECT_EQ(control.estimates.back().bps, client_->lastBandwidthBps());
  // Started over: nothing estimated, and 0 is never handed on.
  client_->onSessionClosed(7);
  EXPECT_EQ(client_->lastBandwidthBps(), 0);
  joinClient();
  client_->onKeepAliveTick();
  EXPECT_EQ(control.estimates.size(), before + 1);
  context_->kemEvent125Signal.disconnect(this);
  context_->setMediaControl(nullptr);
}

// A session tells of its estimate only when its unsent bytes change; one
// that never queues gets its estimate from the link statistics tick, each
// new one handed on once, none without a session.
TEST_F(KemClient2Test, TheLinkStatisticsTickEstimatesWithoutQueueChanges) {
  RecordingMediaControl control;
  context_->setMediaControl(&control);
  std::vector<int32_t> signalled;
  context_->kemEvent125Signal.connect(this, [&](int32_t bps) { signalled.push_back(bps); });
  client_->onLinkStatsTick();  // no session
  EXPECT_TRUE(signalled.empty());
  joinClient();
  link_->estimate = 1000000;
  link_->pacing = 1000000;
  client_->onLinkStatsTick();
  ASSERT_EQ(signalled.size(), 1u);
  EXPECT_GT(signalled[0], 0);
  ASSERT_EQ(control.estimates.size(), 1u);
  EXPECT_EQ(control.estimates[0].bps, signalled[0]);
  client_->onLinkStatsTick();  // unchanged
  EXPECT_EQ(signalled.size(), 1u);
  EXPECT_EQ(control.estimates.size(), 1u);
  // The session's estimate grows; the tick hands on the new one.
  link_->estimate = 4000000;
  link_->pacing = 4000000;
  for (int i = 0; i < 3; ++i) {
    now_ += 100;
    client_->onLinkStatsTick();
  }
  ASSERT_GE(signalled.size(), 2u);
  EXPECT_GT(signalled.back(), signalled[0]);
  EXPECT_EQ(control.estimates.back().bps, signalled.back());
  context_->kemEvent125Signal.disconnect(this);
  context_->setMediaControl(nullptr);
}

// Leaving the call (or ending the echo test) drops the link: the session
// is closed once, the keep-alive stops and nothing is reported. A network
// change is the link manager's: it replaces the links, so the client sets
// up no session of its own.
TEST_F(KemClient2Test, LeavingDropsTheLinkAndNetworkChangesAreTheManagers) {
  joinClient();
  const size_t reported = events_.size();
  const int opens = link_->opens;
  context_->networkChangedSignal.emit(true, 1, 2);
  EXPECT_EQ(link_->opens, opens);
  EXPECT_TRUE(client_->isJoined());
  context_->leaveChannelSignal.emit();
  EXPECT_EQ(link_->closes, std::vector<uint16_t>{2});
  EXPECT_FALSE(client_->isJoined());
  EXPECT_FALSE(client_->keepAliveRunning());
  EXPECT_EQ(client_->joinCount(), 0u);
  context_->leaveChannelSignal.emit();
  EXPECT_EQ(link_->closes.size(), 1u);
  EXPECT_EQ(events_.size(), reported);
}

// A received video packet of a stream type other than the one the user
// wants asks the server for the wanted one, at most once per 2000 ms.
TEST_F(KemClient2Test, ReceivedVideoTypeAsksForTheWantedStream) {
  joinClient();
  peers_->peers = {1002};
  // The running call's profile, stored as it stands.
  auto set_profile = [&](int32_t profile) {
    context_->parameters().misc.channelProfile.setValue(base::ParameterValue::ofInt(profile), true);
  };
  auto video_from = [&](uint32_t uid, uint8_t stream_no) {
    KemVideoMediaPacket packer(77, uid, false);
    MediaVideoPacket packet;
    packet.uid = uid;
    packet.streamNo = stream_no;
    packet.payload = "frame";
    MediaBuffer buffer;
    EXPECT_TRUE(packer.pack(packet, &buffer));
    link_->written.clear();
    deliver(kKemStreamVideoHigh, *buffer, 13);
    return link_->count(kKemVideoStreamRequestUri);
  };
  struct Case {
    const char* name;
    uint8_t wanted;
    uint8_t state;
    uint8_t received;
    int32_t profile;
    int requests;
  };
  // Each case starts 2000 ms after the last, so the throttle never bites.
  const Case cases[] = {
      {"wanted differs", 1, 0x2, 0, 0, 1}, {"wanted arrives", 1, 0x2, 1, 0, 0},
      {"no wish", 255, 0x2, 0, 0, 0},      {"state without a video bit", 1, 0x1, 0, 0, 0},
      {"live profile", 1, 0x4, 0, 1, 0},   {"second video bit", 1, 0x4, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now_ += 2000;
    peers_->wantedStreamType = c.wanted;
    peers_->streamKind = c.state;
    set_profile(c.profile);
    EXPECT_EQ(video_from(1002, c.received), c.requests);
  }
  set_profile(0);
  peers_->wantedStreamType = 1;
  peers_->streamKind = 0x2;
  // 1999 ms after the last request: throttled; 2000 ms: asked again.
  now_ += 1999;
  EXPECT_EQ(video_from(1002, 0), 0);
  now_ += 1;
  EXPECT_EQ(video_from(1002, 0), 1);
  // A user the peer manager does not know.
  now_ += 2000;
  EXPECT_EQ(video_from(1003, 0), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix

namespace qovix {
namespace rtc {
namespace {

// The audio stream's FEC level: nothing before the stream exists, the
// stream's rule (k below n) after, and a missing pointer reads nothing.
TEST_F(KemClient2Test, AudioFecLevelGoesToTheAudioStream) {
  uint8_t n = 9;
  uint8_t k = 9;
  EXPECT_EQ(client_->updateAudioFecLevel(4, 1), 0);  // no link yet
  joinClient();
  EXPECT_EQ(client_->updateAudioFecLevel(4, 1), 0);  // no audio stream yet
  EXPECT_EQ(client_->getAudioFecLevel(&n, &k), 0);
  EXPECT_EQ(n, 9);
  AudioPacketList packets;
  packets.packets.emplace_back();
  packets.packets.back().payload = "opus";
  ASSERT_EQ(client_->sendAudioBundle(packets), 0);
  EXPECT_EQ(client_->updateAudioFecLevel(4, 1), 1);
  EXPECT_EQ(client_->updateAudioFecLevel(2, 2), 0);  // refused: k must stay below n
  EXPECT_EQ(client_->getAudioFecLevel(&n, nullptr), 0);
  EXPECT_EQ(client_->getAudioFecLevel(nullptr, &k), 0);
  EXPECT_EQ(client_->getAudioFecLevel(&n, &k), 1);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(k, 1);
  // The link manager reaches it through the link interface.
  IKemClient& link = *client_;
  EXPECT_EQ(link.updateAudioFecLevel(48, 3), 1);
  EXPECT_EQ(link.getAudioFecLevel(&n, &k), 1);
  EXPECT_EQ(n, 48);
  EXPECT_EQ(k, 3);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
