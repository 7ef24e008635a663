#include "media_engine2/webrtc/modules/rtp_rtcp/source/playout_delay_oracle.h"

#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

constexpr uint32_t kSsrc = 0x1111;

std::vector<RtcpReportBlock> Block(uint32_t source_ssrc, uint32_t extended_highest) {
  RtcpReportBlock block;
  block.source_ssrc = source_ssrc;
  block.extended_highest_sequence_number = extended_highest;
  return {block};
}

TEST(PlayoutDelayOracleTest, SendsFromAChangeUntilTheReceiverHasIt) {
  PlayoutDelayOracle oracle;
  EXPECT_FALSE(oracle.send_playout_delay());
  EXPECT_EQ(oracle.playout_delay().min_ms, -1);

  oracle.UpdateRequest(kSsrc, {100, 200}, 10);
  EXPECT_TRUE(oracle.send_playout_delay());
  EXPECT_EQ(oracle.playout_delay().min_ms, 100);
  EXPECT_EQ(oracle.playout_delay().max_ms, 200);

  oracle.OnReceivedRtcpReportBlocks(Block(kSsrc + 1, 1000));
  EXPECT_TRUE(oracle.send_playout_delay());
  oracle.OnReceivedRtcpReportBlocks(Block(kSsrc, 10));
  EXPECT_TRUE(oracle.send_playout_delay());
  oracle.OnReceivedRtcpReportBlocks(Block(kSsrc, 11));
  EXPECT_FALSE(oracle.send_playout_delay());

  // The same request does not start again; -1 leaves a bound alone.
  oracle.UpdateRequest(kSsrc, {100, 200}, 20);
  EXPECT_FALSE(oracle.send_playout_delay());
  oracle.UpdateRequest(kSsrc, {-1, 300}, 30);
  EXPECT_TRUE(oracle.send_playout_delay());
  EXPECT_EQ(oracle.playout_delay().min_ms, 100);
  EXPECT_EQ(oracle.playout_delay().max_ms, 300);
  oracle.UpdateRequest(kSsrc, {-1, -1}, 31);
  EXPECT_TRUE(oracle.send_playout_delay());
}

TEST(PlayoutDelayOracleTest, ChangeNumberIsUnwrapped) {
  PlayoutDelayOracle oracle;
  oracle.UpdateRequest(kSsrc, {0, 0}, 65535);
  oracle.OnReceivedRtcpReportBlocks(Block(kSsrc, 65536));
  EXPECT_FALSE(oracle.send_playout_delay());
  oracle.UpdateRequest(kSsrc, {10, 10}, 5);  // 65541 after the wrap
  oracle.OnReceivedRtcpReportBlocks(Block(kSsrc, 65541));
  EXPECT_TRUE(oracle.send_playout_delay());
  oracle.OnReceivedRtcpReportBlocks(Block(kSsrc, 65542));
  EXPECT_FALSE(oracle.send_playout_delay());
}

}  // namespace
}  // namespace webrtc
