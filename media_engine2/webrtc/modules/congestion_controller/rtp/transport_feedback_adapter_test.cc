#include "media_engine2/webrtc/modules/congestion_controller/rtp/transport_feedback_adapter.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/congestion_controller/rtp/send_time_history.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::RtcLogLines;

constexpr int64_t kBaseUs = 64000 * 1000;  // a whole number of base ticks

TEST(SendTimeHistoryTest, UnwrapsAcrossTheWrapButNeverBelowZero) {
  const struct {
    uint16_t first, second;
    int64_t expected;
  } cases[] = {
      {65535, 0, 65536},
      {0, 65535, 65535},     // would be -1: no wrap below 0
      {100, 32868, 32868},   // exactly 0x8000 ahead and larger: forward
      {40000, 7231, 72767},  // just under 0x8000 ahead, through the wrap
  };
  for (const auto& c : cases) {
    SimulatedClock clock(1000000);
    SendTimeHistory history(&clock, 60000);
    PacketFeedback packet;
    packet.sequence_number = c.first;
    history.AddAndRemoveOld(packet);
    packet.sequence_number = c.second;
    history.AddAndRemoveOld(packet);
    ASSERT_TRUE(history.GetPacket(c.second)) << c.first << "," << c.second;
    EXPECT_EQ(history.GetPacket(c.second)->long_sequence_number, c.expected);
  }
}

TEST(SendTimeHistoryTest, OldPacketsAgeOut) {
  SimulatedClock clock(1000000);
  SendTimeHistory history(&clock, 60000);
  PacketFeedback packet(clock.TimeInMilliseconds(), 1, 100, 0, 0, PacedPacketInfo());
  history.AddAndRemoveOld(packet);
  history.OnSentPacket(1, clock.TimeInMilliseconds());
  EXPECT_EQ(history.GetOutstandingBytes(0, 0), 100u);
  clock.AdvanceTimeMilliseconds(60000);
  packet = PacketFeedback(clock.TimeInMilliseconds(), 2, 50, 0, 0, PacedPacketInfo());
  history.AddAndRemoveOld(packet);
  EXPECT_TRUE(history.GetPacket(1));  // exactly 60 s old: kept
  clock.AdvanceTimeMilliseconds(1);
  packet.sequence_number = 3;
  history.AddAndRemoveOld(packet);
  EXPECT_FALSE(history.GetPacket(1));
  EXPECT_EQ(history.GetOutstandingBytes(0, 0), 0u);
}

class RecordingObserver : public PacketFeedbackObserver {
 public:
  void OnPacketAdded(uint32_t ssrc, uint16_t sequence_number) override {
    calls.push_back("added " + std::to_string(ssrc) + ":" + std::to_string(sequence_number));
  }
  void OnPacketFeedbackVector(const std::vector<PacketFeedback>& v) override {
    calls.push_back("feedback " + std::to_string(v.size()));
  }
  std::vector<std::string> calls;
};

class TransportFeedbackAdapterTest : public ::testing::Test {
 protected:
  void AddAndSend(uint16_t sequence_number, size_t size = 1000, bool send = true) {
    adapter_.AddPacket(1234, sequence_number, size, PacedPacketInfo());
    if (send) adapter_.OnSentPacket(sequence_number, clock_.TimeInMilliseconds());
  }

  SimulatedClock clock_{100000000};
  TransportFeedbackAdapter adapter_{&clock_};
};

TEST_F(TransportFeedbackAdapterTest, BytesInFlightCountOnceFromTheSend) {
  AddAndSend(1, 1000, false);
  EXPECT_EQ(adapter_.GetOutstandingData(), 0u);
  adapter_.OnSentPacket(1, clock_.TimeInMilliseconds());
  EXPECT_EQ(adapter_.GetOutstandingData(), 1000u);
  adapter_.OnSentPacket(1, clock_.TimeInMilliseconds() + 5);  // a retransmission
  EXPECT_EQ(adapter_.GetOutstandingData(), 1000u);
  EXPECT_EQ(adapter_.GetPacket(1)->send_time_ms, clock_.TimeInMilliseconds() + 5);
  AddAndSend(2, 0);  // an empty packet counts for nothing
  EXPECT_EQ(adapter_.GetOutstandingData(), 1000u);
  adapter_.OnSentPacket(77, 0);  // unknown: ignored
  EXPECT_FALSE(adapter_.GetPacket(77));
}

TEST_F(TransportFeedbackAdapterTest, LostAndReceivedPacketsLeaveTheFlight) {
  RecordingObserver observer;
  adapter_.RegisterPacketFeedbackObserver(&observer);
  adapter_.RegisterPacketFeedbackObserver(&observer);  // once only
  for (uint16_t seq = 10; seq <= 12; ++seq) AddAndSend(seq);
  ASSERT_EQ(adapter_.GetOutstandingData(), 3000u);

  rtcp::TransportFeedback feedback;
  feedback.SetBase(10, kBaseUs);
  ASSERT_TRUE(feedback.AddReceivedPacket(11, kBaseUs + 5000));  // 10 lost
  clock_.AdvanceTimeMilliseconds(50);
  adapter_.OnTransportFeedback(feedback);

  const std::vector<PacketFeedback> v = adapter_.GetTransportFeedbackVector();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].sequence_number, 10);
  EXPECT_EQ(v[0].arrival_time_ms, PacketFeedback::kNotReceived);
  EXPECT_EQ(v[1].sequence_number, 11);
  EXPECT_EQ(v[1].arrival_time_ms, clock_.TimeInMilliseconds() + 5);  // base maps to now
  EXPECT_EQ(v[1].send_time_ms, clock_.TimeInMilliseconds() - 50);
  EXPECT_EQ(v[1].payload_size, 1000u);
  EXPECT_EQ(adapter_.GetOutstandingData(), 1000u);  // only 12
  EXPECT_TRUE(adapter_.GetPacket(10));              // lost packets stay
  EXPECT_FALSE(adapter_.GetPacket(11));             // received ones leave
  EXPECT_EQ(observer.calls, (std::vector<std::string>{"added 1234:10", "added 1234:11",
                                                      "added 1234:12", "feedback 2"}));
  adapter_.DeRegisterPacketFeedbackObserver(&observer);
  adapter_.DeRegisterPacketFeedbackObserver(&observer);  // not registered: nothing
}

TEST_F(TransportFeedbackAdapterTest, PacketsOfAnEarlierRouteAreLeftOut) {
  AddAndSend(1);
  adapter_.SetNetworkIds(2, 3);
  EXPECT_EQ(adapter_.GetOutstandingData(), 0u);  // nothing on the new route
  AddAndSend(2, 500);
  EXPECT_EQ(adapter_.GetOutstandingData(), 500u);
  rtcp::TransportFeedback feedback;
  feedback.SetBase(1, kBaseUs);
  feedback.AddReceivedPacket(1, kBaseUs);
  feedback.AddReceivedPacket(2, kBaseUs + 1000);
  adapter_.OnTransportFeedback(feedback);
  const std::vector<PacketFeedback> v = adapter_.GetTransportFeedbackVector();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].sequence_number, 2);
  EXPECT_EQ(v[0].local_net_id, 2);
  EXPECT_EQ(v[0].remote_net_id, 3);
}

TEST_F(TransportFeedbackAdapterTest, BaseTimeOffsetFollowsFeedbacksAcrossTheWrap) {
  const int64_t kWrapUs = rtcp::TransportFeedback::kTimeWrapPeriodUs;
  const struct {
    int64_t base_us;
    int64_t expected_offset_ms;  // relative to the first feedback's arrival
  } steps[] = {
      {kWrapUs - 64000, 0},
      {64000, 128},          // through the wrap: 128 ms on
      {kWrapUs - 64000, 0},  // almost a whole wrap ahead: 128 ms back
  };
  uint16_t seq = 0;
  int64_t first_ms = 0;
  for (const auto& step : steps) {
    AddAndSend(seq);
    rtcp::TransportFeedback feedback;
    feedback.SetBase(seq, step.base_us);
    feedback.AddReceivedPacket(seq, step.base_us);
    adapter_.OnTransportFeedback(feedback);
    const std::vector<PacketFeedback> v = adapter_.GetTransportFeedbackVector();
    ASSERT_EQ(v.size(), 1u);
    if (seq == 0) first_ms = v[0].arrival_time_ms;
    EXPECT_EQ(v[0].arrival_time_ms - first_ms, step.expected_offset_ms) << seq;
    ++seq;
    clock_.AdvanceTimeMilliseconds(1000);  // the local clock does not matter after the first
  }
}

TEST_F(TransportFeedbackAdapterTest, UnknownPacketsAndEmptyFeedbackAreReported) {
  RtcLogLines lines(rtc::LS_INFO);
  rtcp::TransportFeedback empty;
  adapter_.OnTransportFeedback(empty);
  EXPECT_TRUE(adapter_.GetTransportFeedbackVector().empty());
  EXPECT_TRUE(lines.contains("Empty transport feedback packet received."));

  AddAndSend(5);
  rtcp::TransportFeedback feedback;
  feedback.SetBase(3, kBaseUs);
  feedback.AddReceivedPacket(4, kBaseUs);
  feedback.AddReceivedPacket(5, kBaseUs);
  adapter_.OnTransportFeedback(feedback);
  EXPECT_EQ(adapter_.GetTransportFeedbackVector().size(), 1u);
  EXPECT_TRUE(lines.contains(
      "Failed to lookup send time for 2 packets. Send time history too small?", rtc::LS_WARNING));
}

// Every field of a record, for comparing two adapters' output.
std::string Describe(const std::vector<PacketFeedback>& records) {
  std::string text;
  for (const PacketFeedback& p : records) {
    text += std::to_string(p.sequence_number) + "/" + std::to_string(p.long_sequence_number) +
            " c" + std::to_string(p.creation_time_ms) + " a" + std::to_string(p.arrival_time_ms) +
            " s" + std::to_string(p.send_time_ms) + " b" + std::to_string(p.payload_size) + " n" +
            std::to_string(p.local_net_id) + "," + std::to_string(p.remote_net_id) + "\n";
  }
  return text;
}

// The call's controller reads feedback in place; it must come to the same
// records, flight and history as the decoded feedback, whatever the packet
// holds: losses, gaps, one- and two-byte and negative deltas, base times
// across the wrap, sequence numbers across 65535, a route change.
TEST(TransportFeedbackAdapterViewTest, ViewGivesTheRecordsOfTheDecodedFeedback) {
  SimulatedClock clock(100000000);
  TransportFeedbackAdapter decoded_adapter(&clock);
  TransportFeedbackAdapter view_adapter(&clock);
  std::mt19937 random(11);
  uint16_t next_sent = 65000;
  uint16_t next_reported = next_sent;
  int64_t base_us = rtcp::TransportFeedback::kTimeWrapPeriodUs - 10 * 64000;
  size_t records = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    if (round == 30) {
      decoded_adapter.SetNetworkIds(1, 2);
      view_adapter.SetNetworkIds(1, 2);
    }
    const int sent = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < sent; ++i, ++next_sent) {
      const size_t size = 100 + random() % 1100;
      const bool left_the_socket = random() % 8 != 0;
      for (TransportFeedbackAdapter* adapter : {&decoded_adapter, &view_adapter}) {
        adapter->AddPacket(77, next_sent, size, PacedPacketInfo());
        if (left_the_socket) adapter->OnSentPacket(next_sent, clock.TimeInMilliseconds());
      }
      clock.AdvanceTimeMilliseconds(random() % 3);
    }
    rtcp::TransportFeedback written;
    written.SetBase(next_reported, base_us);
    written.SetFeedbackSequenceNumber(static_cast<uint8_t>(round));
    int64_t time_us = base_us;
    for (uint16_t seq = next_reported; seq != next_sent; ++seq) {
      if (seq != next_reported && random() % 5 == 0) continue;  // lost
      const int step = static_cast<int>(random() % 6);
      time_us += step == 0 ? -2000 : step == 1 ? 70000 : 250 * step;
      if (!written.AddReceivedPacket(seq, time_us)) break;
    }
    next_reported = next_sent;
    base_us = (base_us + 64000 * (1 + random() % 4)) % rtcp::TransportFeedback::kTimeWrapPeriodUs;
    const rtc::Buffer bytes = written.Build();
    rtcp::CommonHeader header;
    ASSERT_TRUE(header.Parse(bytes.data(), bytes.size()));
    rtcp::TransportFeedback decoded;
    ASSERT_TRUE(decoded.Parse(header));
    rtcp::TransportFeedbackView view;
    ASSERT_TRUE(view.Parse(header));

    clock.AdvanceTimeMilliseconds(20);
    decoded_adapter.OnTransportFeedback(decoded);
    view_adapter.OnTransportFeedbackView(view);
    const std::vector<PacketFeedback> expected = decoded_adapter.GetTransportFeedbackVector();
    records += expected.size();
    EXPECT_EQ(Describe(view_adapter.GetTransportFeedbackVector()), Describe(expected));
    EXPECT_EQ(view_adapter.GetOutstandingData(), decoded_adapter.GetOutstandingData());
  }
  EXPECT_GT(records, 500u);
}

}  // namespace
}  // namespace webrtc
