#include "testing/network_sim/simulated_link.h"

#include <gtest/gtest.h>

namespace qovix {
namespace testing {
namespace {

TEST(SimulatedLinkTest, RateDelayAndQueue) {
  LinkConfig config;
  config.rate_bps = 800000;  // 1000 bytes take 10 ms
  config.delay_ms = 20;
  config.queue_bytes = 3000;
  SimulatedLink link(config);
  EXPECT_TRUE(link.send(1, 1000, 0));
  EXPECT_TRUE(link.send(2, 1000, 0));
  EXPECT_TRUE(link.send(3, 1000, 0));
  EXPECT_FALSE(link.send(4, 1000, 0));  // the queue holds 3000 bytes
  EXPECT_EQ(link.droppedQueue(), 1u);
  EXPECT_EQ(link.queueDelayUs(0), 30000);
  EXPECT_TRUE(link.deliver(29999).empty());
  std::vector<SimulatedPacket> arrived = link.deliver(50000);
  ASSERT_EQ(arrived.size(), 3u);
  EXPECT_EQ(arrived[0].arrival_us, 30000);
  EXPECT_EQ(arrived[2].arrival_us, 50000);
  link.setRate(1600000);
  EXPECT_TRUE(link.send(5, 1000, 100000));
  EXPECT_EQ(link.deliver(200000)[0].arrival_us, 125000);
}

TEST(SimulatedLinkTest, SameSeedSameImpairments) {
  LinkConfig config;
  config.loss = 0.1;
  config.burst_start = 0.02;
  config.jitter_ms = 5;
  config.reorder = 0.05;
  config.queue_bytes = 1 << 30;
  config.seed = 7;
  SimulatedLink a(config);
  SimulatedLink b(config);
  int lost = 0;
  int reordered = 0;
  for (int i = 0; i < 2000; ++i) {
    const bool sent_a = a.send(i, 100, i * 1000);
    EXPECT_EQ(sent_a, b.send(i, 100, i * 1000));
    lost += sent_a ? 0 : 1;
  }
  std::vector<SimulatedPacket> arrived_a = a.deliver(1 << 30);
  std::vector<SimulatedPacket> arrived_b = b.deliver(1 << 30);
  ASSERT_EQ(arrived_a.size(), arrived_b.size());
  for (size_t i = 0; i < arrived_a.size(); ++i) {
    EXPECT_EQ(arrived_a[i].id, arrived_b[i].id);
    EXPECT_EQ(arrived_a[i].arrival_us, arrived_b[i].arrival_us);
    if (i > 0 && arrived_a[i].id < arrived_a[i - 1].id) ++reordered;
  }
  // About 10 % random loss plus the bursts; some reordering.
  EXPECT_GT(lost, 200);
  EXPECT_LT(lost, 600);
  EXPECT_GT(reordered, 0);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
