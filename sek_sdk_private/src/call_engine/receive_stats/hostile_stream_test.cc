// A hostile packet stream through every receive-side table: random and
// repeated sequence numbers, send times and sizes, from many sources.
#include <random>

#include "gtest/gtest.h"
#include "testing/call_engine_fakes/receive_path_harness.h"

namespace qovix {
namespace rtc {
namespace {

TEST(HostileStreamTest, EveryTableStaysWithinItsBound) {
  testing::ReceivePathHarness path;
  std::mt19937 random(20240519);
  uint16_t run = 0;
  uint16_t recent[16] = {};
  for (int i = 0; i < 100000; ++i) {
    testing::ReceivePathHarness::Packet packet;
    switch (random() % 4) {
      case 0:
        packet.seq = static_cast<uint16_t>(random());
        break;
      case 1:
        packet.seq = recent[random() % 16];  // a copy
        break;
      default:
        run = static_cast<uint16_t>(run + 1 + random() % 3);
        packet.seq = run;
        break;
    }
    recent[i % 16] = packet.seq;
    packet.sendTs = static_cast<uint32_t>(random());
    packet.payloadSize = random() % 3000;
    packet.source = random() % 2000;
    packet.stream = static_cast<uint16_t>(random() % 4);
    packet.kind = static_cast<uint8_t>(random());
    packet.video = random() % 3 == 0;
    packet.advanceMs = static_cast<uint16_t>(random() % 30);
    path.feed(packet);
    if (i % 1000 == 0) {
      ASSERT_TRUE(path.withinCaps()) << "after packet " << i;
    }
  }
  EXPECT_TRUE(path.withinCaps());
  EXPECT_EQ(path.qos().streamCount(), ChannelQos::kMaxStreams);
  EXPECT_LT(path.calculator().rtsPacketCount(), ReceiveRateCalculator::kMaxPackets);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
