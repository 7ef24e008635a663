#include "qovix_universal_transport/zorvat/core/cc_algorithm/acknowledged_bitrate_estimator.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace zorvat {
namespace {

TEST(BitrateEstimatorTest, WindowsGapsAndBackwardTime) {
  BitrateEstimator estimator;
  // 1000 bytes every 10 ms: no sample until 500 ms are covered.
  int64_t t = 0;
  for (; t < 500; t += 10) estimator.Update(t, 1000);
  EXPECT_FALSE(estimator.bitrate().has_value());
  estimator.Update(t, 1000);  // closes the 500 ms window: 50 packets
  ASSERT_TRUE(estimator.bitrate().has_value());
  EXPECT_EQ(*estimator.bitrate(), 800000);  // 50000 bytes over 500 ms
  // The same rate again: zero uncertainty, estimate kept, variance 0.
  for (t += 10; t < 750; t += 10) estimator.Update(t, 1000);
  EXPECT_EQ(*estimator.bitrate(), 800000);
  estimator.Update(t, 1000);  // one sample per 250 ms afterwards
  EXPECT_EQ(*estimator.bitrate(), 800000);
  EXPECT_EQ(estimator.estimate_variance(), 0.0f);
  EXPECT_FALSE(std::isnan(estimator.estimate_kbps()));

  // A gap longer than the window clears the sum: 1 s of silence gives no
  // sample of 0.
  estimator.Update(t + 1000, 1000);
  EXPECT_EQ(*estimator.bitrate(), 800000);
  // Time going backwards resets the window, not the estimate.
  estimator.Update(t - 500, 1000);
  EXPECT_EQ(*estimator.bitrate(), 800000);
}

TEST(BitrateEstimatorTest, DifferentSampleMovesTheEstimate) {
  BitrateEstimator estimator;
  for (int64_t t = 0; t <= 500; t += 10) estimator.Update(t, 1000);
  for (int64_t t = 510; t <= 750; t += 10) estimator.Update(t, 500);
  const float estimate = estimator.estimate_kbps();
  EXPECT_LT(estimate, 800.0f);
  EXPECT_GT(estimate, 390.0f);
  EXPECT_GT(estimator.estimate_variance(), 0.0f);
}

TEST(AcknowledgedBitrateEstimatorTest, OffsetAndUnsentPackets) {
  AcknowledgedBitrateEstimator acked;
  acked.SetOffset(5000);
  EXPECT_FALSE(acked.bitrate().has_value());  // no estimate, whatever the offset
  std::vector<PacketFeedback> packets;
  for (int64_t t = 0; t <= 500; t += 10) {
    PacketFeedback packet(t, 0);
    packet.send_time = t;
    packet.payload_size = 375;  // 300 kbit/s
    packets.push_back(packet);
    PacketFeedback unsent(t, 0);  // send time -1: not counted
    unsent.payload_size = 100000;
    packets.push_back(unsent);
  }
  acked.IncomingPacketFeedbackVector(packets);
  ASSERT_TRUE(acked.bitrate().has_value());
  EXPECT_EQ(*acked.bitrate(), 305000);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
