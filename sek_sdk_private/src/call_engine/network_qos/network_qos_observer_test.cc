#include "sek_sdk_private/src/call_engine/network_qos/network_qos_observer.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace rtc {
namespace {

// The call as the observer sees it.
struct FakeCall {
  int32_t network_type = 1;
  bool link_up = true;
  bool audio_off = false;
  bool video_off = true;
  bool video_enabled = false;
  int online = 2;
  int64_t tick = 1000;
  std::vector<std::string> sent;
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> grades;

  QosObserverHost host() {
    QosObserverHost h;
    h.networkType = [this] { return network_type; };
    h.linkUp = [this] { return link_up; };
    h.localAudioOff = [this] { return audio_off; };
    h.localVideoOff = [this] { return video_off; };
    h.videoEnabled = [this] { return video_enabled; };
    h.localUid = [] { return 77u; };
    h.onlineCount = [this] { return online; };
    h.sendPeerPacket = [this](const std::string& bytes) { sent.push_back(bytes); };
    h.onNetworkQuality = [this](uint32_t uid, uint32_t up, uint32_t down) {
      grades.emplace_back(uid, up, down);
    };
    h.tickMs = [this] { return tick; };
    return h;
  }
};

std::string qosMessage(uint32_t inner_uid, uint32_t up_loss, uint32_t down_loss, bool long_form,
                       uint32_t up_quality = 0, uint32_t down_quality = 0) {
  PeerQosMessage message;
  message.fields[PeerQosMessage::kUid] = inner_uid;
  message.fields[PeerQosMessage::kUQos] = up_loss;
  message.fields[PeerQosMessage::kDQos] = down_loss;
  message.fields[PeerQosMessage::kUQuality] = up_quality;
  message.fields[PeerQosMessage::kDQuality] = down_quality;
  message.hasQuality = long_form;
  commons::Packer packer;
  EXPECT_EQ(message.pack(packer), 0);
  return packer.packed();
}

TEST(NetworkQosObserverTest, GradesOfLossRoundTripAndJitter) {
  struct Case {
    int32_t loss;
    uint32_t rtt;
    uint32_t jitter;
    uint32_t grade;
  };
  const Case cases[] = {
      {-1, 0, 0, 0},
      {0, 0, 0, 1},
      {10, 0, 0, 2},
      {9, 0, 0, 1},
      {35, 0, 0, 4},
      {60, 0, 0, 5},
      {0, 1500, 0, 2},
      {0, 0, 400, 2},
      {20, 0, 0, 2},
      {21, 0, 0, 3},
      {0, 65535, 0, 5},
      {0, 0, 65535, 5},
      // Only the low 16 bits of the round trip count.
      {0, 0x10000, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetworkQosObserver::gradeOfLoss(c.loss, c.rtt, c.jitter), c.grade)
        << c.loss << " " << c.rtt << " " << c.jitter;
  }
  const uint32_t peer_cases[][3] = {{3, 50, 3}, {0, 101, 0}, {0, 21, 5}, {0, 20, 4}, {0, 16, 4},
                                    {0, 11, 3}, {0, 6, 2},   {0, 5, 1},  {0, 0, 1}};
  for (const auto& c : peer_cases)
    EXPECT_EQ(NetworkQosObserver::gradeOfPeer(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

TEST(NetworkQosObserverTest, LocalGradesFollowNetworkLinkAndLoss) {
  FakeCall call;
  NetworkQosObserver qos(call.host());
  qos.onQosPacket(5, qosMessage(5, 30, 0, false));
  QosLinkStats stats;
  stats.audioUpLoss = 35;
  stats.audioDownLoss = 10;
  qos.onLinkStats(1, stats);

  call.network_type = 0;
  qos.updateQos();
  EXPECT_EQ(call.grades, (std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{{0, 6, 6}}));
  call.grades.clear();
  call.network_type = 1;
  call.link_up = false;
  qos.updateQos();
  EXPECT_EQ(call.grades, (std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{{0, 0, 0}}));
  call.grades.clear();
  call.link_up = true;
  qos.updateQos();
  EXPECT_EQ(call.grades,
            (std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{{0, 4, 2}, {5, 5, 1}}));
  // The worst link counts; video off leaves the video window out.
  stats.audioUpLoss = 60;
  qos.onLinkStats(2, stats);
  call.grades.clear();
  qos.updateQos();
  EXPECT_EQ(std::get<1>(call.grades[0]), 5u);
  // Local audio off too: nothing is sent, the uplink is unknown.
  call.audio_off = true;
  EXPECT_EQ(qos.uplinkLossRate(), -1);
  // A refused sample changes nothing.
  stats.audioUpLoss = 101;
  qos.onLinkStats(2, stats);
  call.audio_off = false;
  EXPECT_EQ(qos.uplinkLossRate(), 60);
}

TEST(NetworkQosObserverTest, RampUpReadsEightUntilDone) {
  FakeCall call;
  call.video_off = false;
  call.video_enabled = true;
  NetworkQosObserver qos(call.host());
  qos.onJoinChannel(1000);
  qos.updateQos();
  EXPECT_EQ(std::get<1>(call.grades.back()), 8u);
  // The first event after the join is ignored, then peaks, then three
  // events in a row without a new peak end the ramp-up.
  const uint32_t events[] = {950, 100, 200, 150, 150};
  for (uint32_t kbps : events) {
    qos.onBitrate(kbps);
    EXPECT_TRUE(qos.rampingUp()) << kbps;
  }
  qos.onBitrate(150);
  EXPECT_FALSE(qos.rampingUp());
  qos.updateQos();
  EXPECT_EQ(std::get<1>(call.grades.back()), 1u);

  // Above 85 % of the target ends it at once.
  qos.onJoinChannel(1000);
  qos.onBitrate(0);
  qos.onBitrate(850);
  EXPECT_TRUE(qos.rampingUp());
  qos.onBitrate(851);
  EXPECT_FALSE(qos.rampingUp());
  qos.onVideoProfileChanged(2000);
  EXPECT_FALSE(qos.rampingUp());
}

TEST(NetworkQosObserverTest, PeerMessagesAreKeyedByTheRelaysSender) {
  FakeCall call;
  NetworkQosObserver qos(call.host());
  // Long form with dQuality 9 (out of range: 0).
  qos.onQosPacket(10, qosMessage(10, 3, 4, true, 2, 9));
  ASSERT_EQ(qos.peers().count(10), 1u);
  EXPECT_EQ(qos.peers().at(10).upQuality, 2u);
  EXPECT_EQ(qos.peers().at(10).downQuality, 0u);
  // The short form sets the losses and keeps the qualities.
  const std::string short_form = qosMessage(10, 30, 40, false);
  ASSERT_EQ(short_form.size(), 70u);
  qos.onQosPacket(10, short_form);
  EXPECT_EQ(qos.peers().at(10).upLoss, 30u);
  EXPECT_EQ(qos.peers().at(10).upQuality, 2u);
  EXPECT_FALSE(qos.peers().at(10).longForm);
  // A forged inner uid changes only the sender's own entry.
  qos.onQosPacket(11, qosMessage(10, 99, 99, true, 5, 5));
  EXPECT_EQ(qos.peers().at(10).upLoss, 30u);
  EXPECT_EQ(qos.peers().at(11).upLoss, 99u);

  // Dropped: length past the bytes, server type 98, uri 3, a body too short.
  std::string cut = qosMessage(12, 1, 1, true);
  cut.resize(60);
  std::string wrong_type = qosMessage(12, 1, 1, true);
  wrong_type[2] = 98;
  std::string wrong_uri = qosMessage(12, 1, 1, true);
  wrong_uri[4] = 3;
  std::string short_body = qosMessage(12, 1, 1, true);
  short_body.resize(40);
  short_body[0] = 40;
  short_body[1] = 0;
  for (const std::string& bad : {cut, wrong_type, wrong_uri, short_body, std::string("\x01")})
    qos.onQosPacket(12, bad);
  EXPECT_EQ(qos.peers().count(12), 0u);

  qos.onPeerOffline(10);
  EXPECT_EQ(qos.peers().count(10), 0u);
  for (uint32_t uid = 100; uid < 400; ++uid) qos.onQosPacket(uid, qosMessage(uid, 1, 1, true));
  EXPECT_EQ(qos.peers().size(), NetworkQosObserver::kMaxPeers);
}

TEST(NetworkQosObserverTest, SummaryCopiesFollowLoss) {
  struct Case {
    uint32_t peer_down_loss;
    uint32_t link_up_loss;
    size_t copies;
  };
  const Case cases[] = {{0, 0, 1}, {20, 9, 1}, {20, 10, 2}, {50, 9, 2}, {50, 10, 3}, {100, 100, 3}};
  for (const Case& c : cases) {
    FakeCall call;
    NetworkQosObserver qos(call.host());
    qos.onQosPacket(3, qosMessage(3, 0, c.peer_down_loss, true));
    QosLinkStats stats;
    stats.audioUpLoss = c.link_up_loss;
    qos.onLinkStats(1, stats);
    qos.sendQosSummary();
    ASSERT_EQ(call.sent.size(), c.copies) << c.peer_down_loss << "+" << c.link_up_loss;
    ASSERT_EQ(call.sent[0].size(), PeerQosMessage::kLongFormLength);
    commons::Unpacker reader(call.sent[0].data(), call.sent[0].size(), 2);
    PeerQosMessage message;
    ASSERT_TRUE(message.unmarshal(reader));
    EXPECT_EQ(message.fields[PeerQosMessage::kUid], 77u);
    EXPECT_EQ(message.fields[PeerQosMessage::kUQos], c.link_up_loss);
  }
  FakeCall crowded;
  crowded.online = 5;
  NetworkQosObserver qos(crowded.host());
  qos.sendQosSummary();
  EXPECT_TRUE(crowded.sent.empty());
  crowded.online = 4;
  qos.sendQosSummary();
  EXPECT_EQ(crowded.sent.size(), 1u);
}

TEST(NetworkQosObserverTest, SmoothedDownlinkLossNeedsSixteenSamples) {
  FakeCall call;
  NetworkQosObserver qos(call.host());
  QosLinkStats stats;
  for (int i = 0; i < 15; ++i) {
    stats.audioDownLoss = 8;
    qos.onLinkStats(1, stats);
  }
  auto dqos = [&] {
    call.sent.clear();
    qos.sendQosSummary();
    commons::Unpacker reader(call.sent.at(0).data(), call.sent.at(0).size(), 2);
    PeerQosMessage message;
    EXPECT_TRUE(message.unmarshal(reader));
    return message.fields[PeerQosMessage::kDQos];
  };
  EXPECT_EQ(dqos(), 0u);
  stats.audioDownLoss = 40;
  qos.onLinkStats(1, stats);
  EXPECT_EQ(dqos(), (8u * 40 + 8 * 8) / 16);
  // Still 16 after more samples; a pause over 320 s starts afresh.
  qos.onLinkStats(1, stats);
  EXPECT_EQ(dqos(), (8u * 40 + 40 + 7 * 8) / 16);
  call.tick += 400000;
  qos.onLinkStats(1, stats);
  EXPECT_EQ(dqos(), 0u);
}

TEST(LossWindowTest, KeepsSixteenAndRefusesAboveHundred) {
  LossWindow window;
  EXPECT_FALSE(window.add(101, 0, 0));
  EXPECT_FALSE(window.add(0, 101, 0));
  for (uint32_t i = 0; i < 20; ++i) EXPECT_TRUE(window.add(i, 100 - i, 10 * i));
  ASSERT_EQ(window.uplink().size(), 16u);
  EXPECT_EQ(window.uplink().front(), 4u);
  EXPECT_EQ(window.downlink().back(), 81u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
