#include "qovix_universal_transport/zorvat/core/cc_algorithm/qovix_cc_sender.h"

#include <memory>
#include <utility>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/pacing_sender.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/qovix_bandwidth_estimation.h"
#include "testing/network_sim/bulk_flow.h"
#include "testing/network_sim/simulated_link.h"

namespace qovix {
namespace zorvat {
namespace {

// Runs checks: each gives `rtts` RTT samples of `rtt` ms (none when 0),
// one statistics record and the check itself, 1 s apart.
void Checks(QovixBandwidthEstimation* e, int64_t* now, int count, int32_t rtt, int32_t rtts,
            int32_t indicator, float loss, int32_t sent_kbps) {
  for (int i = 0; i < count; ++i) {
    *now += 1000;
    for (int k = 0; k < rtts; ++k) e->OnRttSample(rtt);
    e->SetPacketStat(indicator, loss, sent_kbps);
    ASSERT_TRUE(e->TimeToUpdateUserBwEst(*now));
    e->CheckUserBandwidth(*now);
  }
}

TEST(QovixBandwidthEstimationTest, StartsAtTheStartRate) {
  QovixBandwidthEstimation e(3, 10, 600, 300, 0);
  int64_t kbps = 0;
  ASSERT_TRUE(e.GetTargetBitrate(&kbps));
  EXPECT_EQ(kbps, 300) << "before any check";
  EXPECT_FALSE(e.TimeToUpdateUserBwEst(10)) << "nothing requested";
  int64_t now = 0;
  Checks(&e, &now, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(e.bwe(), 333u) << "300 / 0.9";
  EXPECT_EQ(e.startup_phase(), 0);
  ASSERT_TRUE(e.GetTargetBitrate(&kbps));
  EXPECT_EQ(kbps, 333);
  EXPECT_FALSE(e.no_sufficient_bw()) << "no hold yet";

  QovixBandwidthEstimation none(3, 10, 600, 0, 0);
  EXPECT_FALSE(none.GetTargetBitrate(&kbps));
}

TEST(QovixBandwidthEstimationTest, GoodRttRaisesInSmallSteps) {
  QovixBandwidthEstimation e(3, 10, 5000, 300, 0);
  int64_t now = 0;
  Checks(&e, &now, 1, 50, 16, 0, 0, 200);  // first check, full ring at 50 ms
  EXPECT_EQ(e.min1(), 50);
  uint32_t before = e.bwe();
  for (int i = 0; i < 5; ++i) {
    Checks(&e, &now, 1, 50, 16, 0, 0, 200);
    EXPECT_EQ(e.bwe(), before + before / 64 + 15) << i;
    before = e.bwe();
  }
  EXPECT_FALSE(e.hold_flag());
}

TEST(QovixBandwidthEstimationTest, StaysWithinItsBounds) {
  const struct {
    int64_t min_kbps, max_kbps;
    uint32_t low, high;
  } cases[] = {{10, 600, 49, 600}, {10, 0, 49, 800}, {300, 600, 300, 600}, {900, 600, 49, 600}};
  for (const auto& c : cases) {
    QovixBandwidthEstimation e(3, c.min_kbps, c.max_kbps, 300, 0);
    int64_t now = 0;
    // Up with good RTTs and a large measured rate, then down with a
    // collapsed send rate, a grown delay indicator and heavy loss.
    Checks(&e, &now, 1, 50, 16, 0, 0, 100);
    for (int i = 0; i < 20; ++i) {
      Checks(&e, &now, 1, 50, 16, 0, 0, 5000);
      EXPECT_LE(e.bwe(), c.high);
      EXPECT_GE(e.bwe(), c.low);
    }
    for (int i = 0; i < 20; ++i) {
      Checks(&e, &now, 1, 600, 16, -500 - 10 * i, 0.5f, 1);
      EXPECT_LE(e.bwe(), c.high) << c.max_kbps;
      EXPECT_GE(e.bwe(), c.low) << c.min_kbps;
    }
  }
}

TEST(QovixBandwidthEstimationTest, ChecksWithoutRttFallBackToTheSendRate) {
  QovixBandwidthEstimation e(3, 10, 2000, 1000, 0);
  int64_t now = 0;
  Checks(&e, &now, 1, 50, 16, 0, 0, 100);
  const uint32_t start = e.bwe();
  ASSERT_GT(start, 600u);
  Checks(&e, &now, 4, 0, 0, 0, 0, 100);
  EXPECT_GE(e.bwe(), start) << "four idle checks are not enough";
  Checks(&e, &now, 1, 0, 0, 0, 0, 100);
  EXPECT_EQ(e.bwe(), 200u) << "twice the mean measured rate";
  EXPECT_TRUE(e.hold_flag()) << "a decrease arms the hold";
  EXPECT_TRUE(e.no_sufficient_bw());
  EXPECT_GT(e.onhold(), 0);
  // During a hold a pending request is answered unchanged.
  EXPECT_FALSE(e.TimeToUpdateUserBwEst(now + 100000));
  e.SetPacketStat(0, 0, 100);
  EXPECT_TRUE(e.TimeToUpdateUserBwEst(now + 100000));
}

TEST(QovixCCSenderTest, RatesBeforeTheFirstEstimate) {
  QovixCCSender cc(0);
  EXPECT_EQ(cc.GetCongestionControlType(), kQovixCC);
  EXPECT_EQ(CongestionControlTypeToString(cc.GetCongestionControlType()), "unknown type");
  EXPECT_EQ(cc.PacingRate().ToKBitsPerSecond(), 750);
  EXPECT_TRUE(cc.TargetSendingRate().IsZero());
  EXPECT_EQ(cc.BandwidthEstimate().ToKBitsPerSecond(), 300);
  EXPECT_EQ(cc.GetCongestionWindow(), 0xFFFFFFFFu);
  EXPECT_TRUE(cc.TimeUntilSend(0, 1u << 30, true).IsZero());
  cc.SetBitrateConstraints(Bandwidth::Zero(), Bandwidth::Infinite());  // both invalid: defaults
  EXPECT_EQ(cc.target_bitrate_kbps(), 150) << "half the configured 300";
}

TEST(QovixCCSenderTest, SendTimeTableLimits) {
  QovixCCSender cc(0);
  for (uint32_t pn = 1; pn <= 20005; ++pn) cc.OnPacketSent(1000, 0, PacketNumber(pn), 100, true);
  EXPECT_EQ(cc.send_times(), 20000u);
  cc.OnPacketSent(1000, 0, PacketNumber(30000), 100, false);
  EXPECT_EQ(cc.send_times(), 20000u) << "no retransmittable data: not recorded";
  // 60001 ms after the others: they all age out at this send.
  cc.OnPacketSent(61001, 0, PacketNumber(30001), 100, true);
  EXPECT_EQ(cc.send_times(), 1u);
  // Acknowledging numbers no longer in the table samples nothing.
  cc.OnCongestionEvent(true, 0, 61050, {AckedPacket{PacketNumber(5), 100, 0, 0}}, {});
  EXPECT_EQ(cc.send_times(), 1u);
  EXPECT_EQ(cc.estimator().artt(), 0);
}

// A bulk flow of type 8 behind the pacing wrapper over a 10 Mbit/s, 40 ms
// link that drops to 2 Mbit/s after 10 s: the target follows within 3 s.
TEST(QovixCCSenderClosedLoopTest, FollowsARateStep) {
  testing::LinkConfig config;
  config.rate_bps = 10000000;
  config.delay_ms = 20;
  config.queue_bytes = 100000;
  config.seed = 3;
  testing::SimulatedLink link(config);
  testing::BulkFlow<QovixCCSender> flow(
      [](const RttStats*, ConnectionStats*) { return std::make_unique<QovixCCSender>(0); });
  QovixCCSender* cc = &flow.sender();
  cc->SetConfiguredBandwidth(Bandwidth::FromKBitsPerSecond(8000));
  cc->SetBitrateConstraints(Bandwidth::FromKBitsPerSecond(50),
                            Bandwidth::FromKBitsPerSecond(20000));
  int64_t followed_at = -1;
  int64_t before_step = 0;
  for (int64_t now_us = 0; now_us < 16000000; now_us += 100) {
    if (now_us == 10000000) {
      before_step = cc->target_bitrate_kbps();
      link.setRate(2000000);
    }
    for (const testing::SimulatedPacket& p : link.deliver(now_us)) flow.arrived(p, 20000);
    flow.step(now_us, &link);
    if (now_us > 10000000 && followed_at < 0 && cc->target_bitrate_kbps() <= 2400) {
      followed_at = now_us / 1000;
    }
  }
  RecordProperty("target before the step", std::to_string(before_step));
  EXPECT_GT(before_step, 2400) << "it had more than the new rate before";
  ASSERT_GE(followed_at, 0) << "never followed; target " << cc->target_bitrate_kbps();
  EXPECT_LE(followed_at - 10000, 3000);
  RecordProperty("followed after ms", std::to_string(followed_at - 10000));
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
