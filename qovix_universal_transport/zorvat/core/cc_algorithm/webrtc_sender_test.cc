#include "qovix_universal_transport/zorvat/core/cc_algorithm/webrtc_sender.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "testing/network_sim/simulated_link.h"

namespace qovix {
namespace zorvat {
namespace {

std::unique_ptr<WebRTCSender> MakeSender(int32_t mode, int64_t now) {
  return std::make_unique<WebRTCSender>(mode, now, nullptr, nullptr, 20, 43666, nullptr, nullptr);
}

AckedPacket Ack(uint32_t pn, int64_t receive_time) {
  AckedPacket packet;
  packet.packet_number = PacketNumber(pn);
  packet.bytes_acked = 1200;
  packet.receive_time = receive_time;
  return packet;
}

LostPacket Loss(uint32_t pn) {
  LostPacket packet;
  packet.packet_number = PacketNumber(pn);
  packet.bytes_lost = 1200;
  return packet;
}

TEST(WebRTCSenderTest, FactoryTypesAndInitialAnswers) {
  const struct {
    int32_t type;
    int32_t mode;
  } cases[] = {{kWebRTCGoogCC, 0}, {kWebRTCBBR, 1}, {kWebRTCPCC, 2}};
  for (const auto& c : cases) {
    std::unique_ptr<SendAlgorithm> sender =
        CreateSendAlgorithm(nullptr, nullptr, nullptr, c.type, nullptr, nullptr, 20);
    ASSERT_NE(sender, nullptr) << c.type;
    EXPECT_EQ(sender->GetCongestionControlType(), c.type);
    EXPECT_EQ(static_cast<WebRTCSender*>(sender.get())->mode(), c.mode);
    EXPECT_EQ(sender->TargetSendingRate().ToBitsPerSecond(), 300000);
    EXPECT_EQ(sender->PacingRate().ToBitsPerSecond(), 750000);
    EXPECT_EQ(sender->BandwidthEstimate().ToBitsPerSecond(), 270000);  // 0.9 x padding
    EXPECT_EQ(sender->GetCongestionWindow(), 0xFFFFFFFFu);
    EXPECT_TRUE(sender->TimeUntilSend(0, 0, false).IsZero());
  }
}

TEST(WebRTCSenderTest, SendPathAndModeTwoSentPacketAnswer) {
  for (int32_t mode : {0, 2}) {
    std::unique_ptr<WebRTCSender> sender = MakeSender(mode, 1000);
    sender->OnPacketSent(1000, 0, PacketNumber(70000), 1200, false);  // no retransmittable data
    EXPECT_EQ(sender->history().size(), 0u);
    EXPECT_EQ(sender->pacer().outstanding_bytes(), 0);
    sender->OnPacketSent(1001, 0, PacketNumber(70000), 1200, true);
    sender->OnPacketSent(1002, 1200, PacketNumber(70001), 800, true);
    EXPECT_EQ(sender->history().GetOutstandingData(0, 0), 2000u);
    EXPECT_EQ(sender->pacer().outstanding_bytes(), 2000);
    // 70000 mod 65536.
    ASSERT_TRUE(sender->history().GetPacket(4464).has_value());
    EXPECT_EQ(sender->history().GetPacket(4464)->send_time, 1001);
    // The controller's answer to a sent packet is empty: nothing changes in
    // either mode.
    EXPECT_EQ(sender->PacingRate().ToBitsPerSecond(), 750000);
    EXPECT_EQ(sender->GetCongestionWindow(), 0xFFFFFFFFu);
  }
}

TEST(WebRTCSenderTest, FeedbackRecordsForLostUnknownAndUntimedPackets) {
  std::unique_ptr<WebRTCSender> sender = MakeSender(0, 1000);
  sender->OnPacketSent(1000, 0, PacketNumber(1), 1200, true);
  sender->OnPacketSent(1001, 0, PacketNumber(2), 1200, true);
  sender->OnPacketSent(1002, 0, PacketNumber(3), 1200, true);
  sender->OnCongestionEvent(true, 3600, 1050, {Ack(3, 1030), Ack(2, -1)}, {Loss(1), Loss(500)});
  const TransportPacketsFeedback& report = sender->last_feedback();
  ASSERT_EQ(report.results.size(), 4u);
  EXPECT_EQ(report.feedback_time, 1050000);
  EXPECT_EQ(report.prior_in_flight, 3600);
  EXPECT_EQ(report.data_in_flight, 0);
  EXPECT_EQ(report.unknown_receive_count, 1);
  // Sorted by arrival (lost and untimed first), then send time, then number.
  EXPECT_FALSE(report.results[0].sent_info.has_value());  // 500: unknown to the history
  EXPECT_EQ(report.results[0].receive_time, kPlusInfinity);
  EXPECT_EQ(report.results[1].sent_info->send_time, 1000000);  // lost 1
  EXPECT_EQ(report.results[1].receive_time, kPlusInfinity);
  EXPECT_EQ(report.results[2].sent_info->send_time, 1001000);  // acked, no receive time
  EXPECT_EQ(report.results[2].receive_time, kPlusInfinity);
  EXPECT_EQ(report.results[3].receive_time, 1030000);
  EXPECT_EQ(report.results[3].sent_info->size, 1200);
  EXPECT_EQ(sender->history().size(), 0u);
  // The first feedback carries a congestion window from its RTT sample.
  EXPECT_NE(sender->GetCongestionWindow(), 0xFFFFFFFFu);
}

TEST(WebRTCSenderTest, ProcessIntervalAndAlrTiming) {
  std::unique_ptr<WebRTCSender> sender = MakeSender(0, 0);
  uint32_t pn = 1;
  auto event = [&](int64_t now) {
    sender->OnPacketSent(now - 10, 0, PacketNumber(pn), 1200, true);
    sender->OnCongestionEvent(true, 0, now, {Ack(pn, now - 5)}, {});
    ++pn;
  };
  event(24);
  EXPECT_EQ(sender->last_process_time(), 0);
  event(25);
  EXPECT_EQ(sender->last_process_time(), 25);
  event(49);
  EXPECT_EQ(sender->last_process_time(), 25);
  event(50);
  EXPECT_EQ(sender->last_process_time(), 50);
  // A step back in time is taken as the latest time seen.
  event(30);
  EXPECT_EQ(sender->last_process_time(), 50);

  // ALR: no decision before 10 s; exactly 0.8 x the bandwidth is not ALR.
  std::unique_ptr<WebRTCSender> alr = MakeSender(0, 0);
  alr->OnSendingRateMeasured(Bandwidth::FromBitsPerSecond(1000000));
  EXPECT_FLOAT_EQ(alr->source_bitrate(), 370000.0f);
  // Falling toward 240000 from above settles within float rounding of it.
  for (int i = 0; i < 2000; ++i) alr->OnSendingRateMeasured(Bandwidth::FromBitsPerSecond(240000));
  ASSERT_GE(alr->source_bitrate(), 240000.0f);
  ASSERT_LT(alr->source_bitrate(), 240000.1f);
  alr->OnCongestionEvent(true, 0, 10000, {}, {});
  EXPECT_FALSE(alr->in_alr());
  alr->OnCongestionEvent(true, 0, 10001, {}, {});
  EXPECT_FALSE(alr->in_alr());  // 240000 is not below 0.8 x 300000
  alr->OnSendingRateMeasured(Bandwidth::FromBitsPerSecond(0));
  alr->OnCongestionEvent(true, 0, 11001, {}, {});
  EXPECT_FALSE(alr->in_alr());  // checked at most once a second
  alr->OnCongestionEvent(true, 0, 11002, {}, {});
  EXPECT_TRUE(alr->in_alr());
  // With a maximum set, the estimate in ALR follows the source.
  alr->SetBitrateConstraints(Bandwidth::FromBitsPerSecond(10000),
                             Bandwidth::FromBitsPerSecond(1000000));
  EXPECT_EQ(alr->BandwidthEstimate().ToBitsPerSecond(),
            static_cast<int64_t>(0.9 * static_cast<int64_t>(alr->source_bitrate())));
}

TEST(WebRTCSenderTest, BitrateConstraintsBoundTheTarget) {
  // Before the first processing the controller only keeps the limits; the
  // maximum bounds the target all the same.
  std::unique_ptr<WebRTCSender> early = MakeSender(0, 0);
  early->SetBitrateConstraints(Bandwidth::FromBitsPerSecond(10000),
                               Bandwidth::FromBitsPerSecond(200000));
  EXPECT_EQ(early->TargetSendingRate().ToBitsPerSecond(), 200000);
  early->SetBitrateConstraints(Bandwidth::FromBitsPerSecond(1000),
                               Bandwidth::FromBitsPerSecond(5000));
  EXPECT_EQ(early->TargetSendingRate().ToBitsPerSecond(), 10000);
  EXPECT_TRUE(early->controller().has_initial_config());

  std::unique_ptr<WebRTCSender> sender = MakeSender(0, 0);
  sender->OnCongestionEvent(true, 0, 30, {Ack(1, 20)}, {});  // runs the first processing
  sender->SetBitrateConstraints(Bandwidth::FromBitsPerSecond(500000),
                                Bandwidth::FromBitsPerSecond(600000));
  EXPECT_GE(sender->TargetSendingRate().ToBitsPerSecond(), 500000);
  EXPECT_LE(sender->TargetSendingRate().ToBitsPerSecond(), 600000);
  sender->SetBitrateConstraints(Bandwidth::FromBitsPerSecond(1000),
                                Bandwidth::FromBitsPerSecond(5000));
  EXPECT_GE(sender->TargetSendingRate().ToBitsPerSecond(), 10000);
}

// Closed loop over a simulated bottleneck: a source producing at the
// target rate (as an encoder does), paced by the sender, acknowledged one
// delay after arrival with the peer's receive time.
struct LoopResult {
  int64_t first_time_above_us = -1;  // target reached 80 % of the first rate
  int64_t max_target_before_step = 0;
  int64_t first_time_below_after_step_us = -1;
  int64_t max_queue_delay_us = 0;  // before the step
  int64_t last_long_queue_us = 0;  // last time the queue held 200 ms or more
};

// `max_bitrate` > 0: the call's bitrate limits (10 kbit/s to it) are given
// at the start, as the media-relay client passes them on.
LoopResult RunLoop(double loss, uint32_t seed, int64_t max_bitrate = 0, int64_t step_us = 32000000,
                   int64_t end_us = 42000000) {
  testing::LinkConfig config;
  config.rate_bps = 2000000;
  config.delay_ms = 20;
  config.queue_bytes = 150000;
  config.loss = loss;
  config.seed = seed;
  testing::SimulatedLink link(config);
  std::unique_ptr<WebRTCSender> sender = MakeSender(0, 0);
  if (max_bitrate > 0) {
    sender->SetBitrateConstraints(Bandwidth::FromBitsPerSecond(10000),
                                  Bandwidth::FromBitsPerSecond(max_bitrate));
  }
  constexpr uint32_t kPacket = 1200;
  const int64_t kStepUs = step_us;
  std::map<uint32_t, int64_t> in_flight;
  std::vector<std::pair<int64_t, std::pair<uint32_t, int64_t>>> acks;  // due, (number, receive ms)
  size_t ack_head = 0;
  uint32_t next = 1;
  // The source keeps at most ten packets waiting, as an encoder drops
  // frames rather than queueing seconds of them.
  double source_bytes = 0;
  LoopResult result;
  for (int64_t now_us = 0; now_us < end_us; now_us += 500) {
    const int64_t now_ms = now_us / 1000;
    if (now_us == kStepUs) link.setRate(500000);
    for (const testing::SimulatedPacket& p : link.deliver(now_us)) {
      acks.push_back({p.arrival_us + config.delay_ms * 1000,
                      {static_cast<uint32_t>(p.id), p.arrival_us / 1000}});
    }
    AckedPacketVector acked;
    while (ack_head < acks.size() && acks[ack_head].first <= now_us) {
      const uint32_t n = acks[ack_head].second.first;
      if (in_flight.erase(n) > 0) acked.push_back(Ack(n, acks[ack_head].second.second));
      ++ack_head;
    }
    LostPacketVector lost;
    if (!acked.empty()) {
      const uint32_t largest = acked.back().packet_number.value();
      for (auto it = in_flight.begin(); it != in_flight.end() && it->first + 3 < largest;) {
        lost.push_back(Loss(it->first));
        it = in_flight.erase(it);
      }
    }
    if (!acked.empty() || !lost.empty()) sender->OnCongestionEvent(true, 0, now_ms, acked, lost);

    const int64_t target = sender->TargetSendingRate().ToBitsPerSecond();
    source_bytes = std::min(source_bytes + static_cast<double>(target) * 500 / 8e6, 12000.0);
    while (source_bytes >= kPacket && sender->TimeUntilSend(now_ms, 0, true).IsZero()) {
      sender->OnPacketSent(now_ms, 0, PacketNumber(next), kPacket, true);
      in_flight[next] = now_us;
      link.send(next, kPacket, now_us);
      source_bytes -= kPacket;
      ++next;
    }
    if (result.first_time_above_us < 0 && target >= 1600000) result.first_time_above_us = now_us;
    if (now_us < kStepUs)
      result.max_target_before_step = std::max(result.max_target_before_step, target);
    if (now_us > kStepUs && result.first_time_below_after_step_us < 0 && target < 600000) {
      result.first_time_below_after_step_us = now_us;
    }
    const int64_t queue_us = link.queueDelayUs(now_us);
    if (now_us < kStepUs) result.max_queue_delay_us = std::max(result.max_queue_delay_us, queue_us);
    if (queue_us >= 200000) result.last_long_queue_us = now_us;
  }
  return result;
}

// Without probing the target grows about 8 % a second once the start phase
// is over (the loss-based estimate caps it), so from 300 kbit/s it takes
// some 22 s to reach 80 % of 2 Mbit/s; it must get there within 30 s and
// never run far past the link. A fourfold drop of the capacity leaves a
// standing queue (the window counts the queueing in its RTT) that must
// drain within 8 s.
TEST(WebRTCSenderClosedLoopTest, ConvergesFollowsARateStepAndKeepsTheQueueShort) {
  const LoopResult r = RunLoop(0, 3);
  RecordProperty("first_above_us", std::to_string(r.first_time_above_us));
  RecordProperty("max_target_before_step", std::to_string(r.max_target_before_step));
  RecordProperty("below_after_step_us", std::to_string(r.first_time_below_after_step_us));
  RecordProperty("max_queue_delay_us", std::to_string(r.max_queue_delay_us));
  RecordProperty("last_long_queue_us", std::to_string(r.last_long_queue_us));
  EXPECT_GE(r.first_time_above_us, 0);
  EXPECT_LE(r.first_time_above_us, 30000000);
  EXPECT_LE(r.max_target_before_step, 2600000);
  EXPECT_GE(r.first_time_below_after_step_us, 0);
  EXPECT_LE(r.first_time_below_after_step_us, 34000000);
  EXPECT_LT(r.max_queue_delay_us, 200000);
  EXPECT_LT(r.last_long_queue_us, 40000000);
}

// With the call's bitrate limits (as the SDK gives them) the estimate starts
// from 0.3 x the maximum and the start phase takes it at once: 80 % of the
// link within 10 s, the queue short, a drop to 500 kbit/s followed within
// 2 s (the queue built while it reacts then drains). Several maxima, since
// the start depends on it.
TEST(WebRTCSenderClosedLoopTest, WithTheCallsLimitsConvergesWithinTenSeconds) {
  for (const int64_t max_bitrate : {2500000, 3000000, 5000000}) {
    SCOPED_TRACE(max_bitrate);
    const LoopResult r = RunLoop(0, 3, max_bitrate, 14000000, 22000000);
    EXPECT_GE(r.first_time_above_us, 0);
    EXPECT_LE(r.first_time_above_us, 10000000);
    EXPECT_LE(r.max_target_before_step, 2600000);
    EXPECT_GE(r.first_time_below_after_step_us, 0);
    EXPECT_LE(r.first_time_below_after_step_us, 16000000);
    EXPECT_LT(r.max_queue_delay_us, 200000);
    // The queue the drop leaves behind drains within 7 s.
    EXPECT_LT(r.last_long_queue_us, 21000000);
    RecordProperty("first_above_us_" + std::to_string(max_bitrate),
                   std::to_string(r.first_time_above_us));
    RecordProperty("below_after_step_us_" + std::to_string(max_bitrate),
                   std::to_string(r.first_time_below_after_step_us));
    RecordProperty("max_queue_delay_us_" + std::to_string(max_bitrate),
                   std::to_string(r.max_queue_delay_us));
    RecordProperty("last_long_queue_us_" + std::to_string(max_bitrate),
                   std::to_string(r.last_long_queue_us));
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
