#include "sek_sdk_private/src/call_engine/receive_stats/peer_stats_holder.h"

#include <memory>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"

namespace qovix {
namespace rtc {
namespace {

// 21 packets of 100 bytes, one every 100 ms from 1000 ms on.
void feedSteadyStream(PeerStatsHolder& holder) {
  for (uint16_t i = 0; i <= 20; ++i) {
    EXPECT_EQ(holder.onAudioPacket(static_cast<uint16_t>(i + 1), static_cast<uint16_t>(100 * i),
                                   1000 + 100u * i, 100),
              0);
  }
}

TEST(PeerStatsHolderTest, AddsThePeerManagersDelayEstimateToASuccessfulWindow) {
  base::ParameterEngine engine;
  CallContext context(&engine, nullptr);
  auto peers = std::make_shared<testing::FakePeerManager>();
  peers->peers = {7};
  peers->delayMs = 33;
  context.setPeerManager(peers);

  PeerStatsHolder holder;
  ReceiveRateStats stats;
  EXPECT_FALSE(holder.calculateRate(10000, 7, stats));  // before init
  holder.init(context);
  ASSERT_NE(holder.calculator(), nullptr);
  feedSteadyStream(holder);

  stats.delayEstimateMs = 999;
  EXPECT_FALSE(holder.calculateRate(6998, 7, stats));  // 5000 ms late is not yet
  EXPECT_EQ(stats.delayEstimateMs, 999);
  ASSERT_TRUE(holder.calculateRate(6999, 7, stats));
  EXPECT_EQ(stats.delayEstimateMs, 33);
  EXPECT_EQ(stats.expectedPackets, 11);
  EXPECT_EQ(peers->count("delayEstimate"), 2);

  // An unknown peer has no estimate.
  PeerStatsHolder other;
  other.init(context);
  feedSteadyStream(other);
  ASSERT_TRUE(other.calculateRate(6999, 8, stats));
  EXPECT_EQ(stats.delayEstimateMs, 0);

  holder.release();
  EXPECT_EQ(holder.calculator(), nullptr);
  EXPECT_EQ(holder.onVideoPacket(30, 0, 9000, 10), 0);
  EXPECT_FALSE(holder.calculateRate(20000, 7, stats));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
