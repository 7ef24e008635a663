#include "qovix_universal_transport/zorvat/core/loss_detector.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"

namespace qovix {
namespace zorvat {
namespace {

void SendPackets(SentPacketMap& sent, uint32_t first, int count, int64_t t0) {
  for (int i = 0; i < count; ++i) {
    auto packet = std::make_unique<TransportPacket>(PacketNumber(first + static_cast<uint32_t>(i)),
                                                    1400, nullptr);
    packet->AddControlFrame(ControlFrame(ControlFrame::kWindowUpdate, 1, 3, 1000));
    sent.AddSentPacket(std::move(packet), t0 + i);
  }
}

std::vector<uint32_t> Values(const std::vector<PacketNumber>& pns) {
  std::vector<uint32_t> out;
  for (PacketNumber pn : pns) out.push_back(pn.value());
  return out;
}

TEST(LossDetectorTest, DerivedTimeThreshold) {
  struct Case {
    const char* name;
    int64_t initial_rtt_us;
    std::vector<int64_t> samples;
    int64_t expected;
  };
  const Case cases[] = {
      {"1 ms initial RTT rises to the minimum", 1000, {}, 5},
      {"default initial RTT", 100000, {}, 200},
      // smoothed 2000, deviation 1000 -> 4000 + 500, capped.
      {"capped at 3000", 100000, {2000}, 3000},
      // smoothed 40, deviation 20 -> 80 + 10.
      {"twice the RTT plus half the deviation", 100000, {40}, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RttStats rtt;
    rtt.set_initial_rtt_us(c.initial_rtt_us);
    int64_t now = 10;
    for (int64_t s : c.samples) rtt.AddRttSample(s, 0, now++);
    EXPECT_EQ(LossDetector::DeriveTimeThreshold(rtt), c.expected);
  }
}

TEST(LossDetectorTest, PacketAndTimeThresholds) {
  struct Case {
    const char* name;
    std::vector<uint32_t> acked;
    int64_t now;
    int64_t threshold;
    uint32_t largest;
    std::vector<uint32_t> lost;
    int64_t loss_time;
  };
  // Packets 10..14 sent at 0..4 ms.
  const Case cases[] = {
      {"reordering threshold 1: 12 acked loses 10, not 11", {12}, 5, -1, 14, {10}, 1 + 200 + 1},
      {"walk stops at the first survivor", {14}, 5, -1, 14, {10, 11, 12}, 3 + 200 + 1},
      {"time threshold", {}, 203, -1, 14, {10, 11, 12}, 0},
      {"given threshold sets no loss time", {12}, 5, 3000, 14, {10}, 0},
      {"nothing beyond the largest examined", {12}, 500, -1, 10, {10}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SentPacketMap sent(0, nullptr);
    SendPackets(sent, 10, 5, 0);
    for (uint32_t pn : c.acked) ASSERT_TRUE(sent.OnPacketAcked(PacketNumber(pn), 5, -1, 1));
    RttStats rtt;  // 100 ms initial RTT: derived threshold 200
    auto detector = CreateLossDetector(false);
    EXPECT_EQ(
        Values(detector->DetectLosses(sent, c.now, rtt, PacketNumber(c.largest), c.threshold)),
        c.lost);
    EXPECT_EQ(detector->GetLossTime(), c.loss_time);
  }
}

TEST(LossDetectorTest, DisabledDetectorFindsNothing) {
  SentPacketMap sent(0, nullptr);
  SendPackets(sent, 1, 3, 0);
  ASSERT_TRUE(sent.OnPacketAcked(PacketNumber(3), 5, -1, 1));
  RttStats rtt;
  auto detector = CreateLossDetector(true);
  ASSERT_NE(detector, nullptr);
  EXPECT_TRUE(detector->DetectLosses(sent, 10000, rtt, PacketNumber(3), -1).empty());
  EXPECT_EQ(detector->GetLossTime(), 0);
}

// Feeds spurious losses at the given offsets from the window start (100).
struct SpuriousRun {
  explicit SpuriousRun(uint32_t start_threshold) {
    rtt.AddRttSample(100, 0, 1);
    SendPackets(sent, 1, 1, 0);
    // Raise the threshold to the start value by spurious losses.
    while (detector.reordering_threshold() < start_threshold) {
      for (uint32_t i = 1; i <= 4; ++i) Spurious(i == 4 ? 300 : i);
      base_ = next_base_;
    }
  }
  void Spurious(uint32_t offset, int64_t pkt_rtt = 100) {
    if (!started_) {
      detector.OnSpuriousLoss(sent, rtt, 0, 0, PacketNumber(base_));
      started_ = true;
    }
    detector.OnSpuriousLoss(sent, rtt, pkt_rtt, 0, PacketNumber(base_ + offset));
    next_base_ = base_ + offset;
  }
  SentPacketMap sent{0, nullptr};
  RttStats rtt;
  LossDetector detector;
  uint32_t base_ = 100;
  uint32_t next_base_ = 100;
  bool started_ = false;
};

TEST(LossDetectorTest, ReorderingThresholdAdapts) {
  {
    SCOPED_TRACE("4 of 300 raises 1 -> 2, then up to 3 and no further");
    SpuriousRun run(1);
    for (uint32_t offset : {10u, 20u, 30u, 300u}) run.Spurious(offset);
    EXPECT_EQ(run.detector.reordering_threshold(), 2u);
    run.base_ = run.next_base_;
    for (uint32_t offset : {10u, 20u, 30u, 300u}) run.Spurious(offset);
    EXPECT_EQ(run.detector.reordering_threshold(), 3u);
    run.base_ = run.next_base_;
    for (uint32_t offset : {10u, 20u, 30u, 300u}) run.Spurious(offset);
    EXPECT_EQ(run.detector.reordering_threshold(), 3u);
    // The window restarted: three more do not reach 300 packets.
    run.base_ = run.next_base_;
    for (uint32_t offset : {10u, 20u, 30u}) run.Spurious(offset);
    EXPECT_EQ(run.detector.reordering_threshold(), 3u);
  }
  {
    SCOPED_TRACE("2 of 300 stays below 1 %");
    SpuriousRun run(1);
    for (uint32_t offset : {10u, 300u}) run.Spurious(offset);
    EXPECT_EQ(run.detector.reordering_threshold(), 1u);
  }
  {
    SCOPED_TRACE("very late acknowledgements are not counted");
    SpuriousRun run(1);
    for (uint32_t offset : {10u, 20u, 30u}) run.Spurious(offset, 301);
    run.Spurious(300);
    EXPECT_EQ(run.detector.reordering_threshold(), 1u);
  }
  {
    SCOPED_TRACE("1 of 950 keeps 2, 1 of 1200 lowers it");
    SpuriousRun run(2);
    ASSERT_EQ(run.detector.reordering_threshold(), 2u);
    run.Spurious(950);
    EXPECT_EQ(run.detector.reordering_threshold(), 2u);
    SpuriousRun later(2);
    later.Spurious(1200);
    EXPECT_EQ(later.detector.reordering_threshold(), 1u);
  }
}

TEST(LossDetectorTest, ApplyConfigRefusesBadBounds) {
  struct Case {
    const char* name;
    bool has_min;
    uint32_t min;
    bool has_max;
    uint32_t max;
    uint32_t want_min, want_max;
  };
  const Case cases[] = {
      {"both", true, 2, true, 5, 2, 5},
      {"max only", false, 0, true, 4, 1, 4},
      {"min above max", true, 4, true, 2, 1, 3},
      {"zero min", true, 0, false, 0, 1, 3},
      {"zero max", false, 0, true, 0, 1, 3},
      {"min above the kept max", true, 4, false, 0, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LossDetector detector;
    detector.ApplyConfig(c.has_min, c.min, c.has_max, c.max);
    EXPECT_EQ(detector.min_reordering_threshold(), c.want_min);
    EXPECT_EQ(detector.max_reordering_threshold(), c.want_max);
    EXPECT_EQ(detector.reordering_threshold(), 1u) << "the threshold in use is not touched";
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
