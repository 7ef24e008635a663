#include "media_engine2/webrtc/rtc_base/video_packet_header.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(VideoPacketHeaderTest, ResetGivesDefaults) {
  VideoPacketHeader header;
  header.InitGeneric();
  header.width = 640;
  header.frame_id = 3;
  header.ResetCodecHeader<VideoHeaderH264>().packetization_mode = 1;
  header.Reset();
  EXPECT_FALSE(header.generic);
  EXPECT_EQ(header.width, 0);
  EXPECT_EQ(header.codec, VideoPacketHeader::kNoCodec);
  EXPECT_EQ(header.frame_id, -1);
  EXPECT_EQ(header.frame_number, -1);
  EXPECT_EQ(header.ref_frame_number, -1);
  EXPECT_EQ(header.packet_index, -1);
  EXPECT_EQ(header.video_timing.flags, 0xFF);
  EXPECT_EQ(header.playout_delay.min_ms, 0);
  EXPECT_TRUE(header.HoldsCodecHeader<VideoHeaderVp8>());
}

TEST(VideoPacketHeaderTest, CopyCopiesGenericPartAndFixedPart) {
  VideoPacketHeader source;
  source.InitGeneric();
  source.generic->frame_id = 77;
  source.generic->spatial_index = 1;
  source.generic->temporal_index = 2;
  for (int64_t d = 0; d < 7; ++d) source.generic->dependencies.push_back(70 + d);
  source.generic->higher_spatial_layers.push_back(2);
  source.width = 1280;
  source.height = 720;
  source.codec = 3;
  source.ResetCodecHeader<VideoHeaderH264>().packetization_mode = 1;
  source.frame_number = 12;

  VideoPacketHeader copy(source);
  ASSERT_TRUE(copy.generic);
  EXPECT_EQ(copy.generic->frame_id, 77);
  EXPECT_EQ(copy.generic->dependencies, source.generic->dependencies);
  EXPECT_EQ(copy.generic->dependencies.capacity(), 10u);
  EXPECT_NE(copy.generic->dependencies.data(), source.generic->dependencies.data());
  EXPECT_EQ(copy.generic->higher_spatial_layers.size(), 1u);
  EXPECT_EQ(copy.width, 1280);
  EXPECT_EQ(copy.height, 720);
  EXPECT_EQ(copy.frame_number, 12);
  EXPECT_EQ(copy.CodecHeader<VideoHeaderH264>().packetization_mode, 1);

  // Assigning a header without generic part drops the target's.
  VideoPacketHeader plain;
  copy = plain;
  EXPECT_FALSE(copy.generic);
  copy.CopyGeneric(source);
  EXPECT_TRUE(copy.generic);
  copy.DestroyGeneric();
  EXPECT_FALSE(copy.generic);
}

TEST(VideoPacketHeaderTest, SelectingACodecPartZeroFillsIt) {
  VideoPacketHeader header;
  VideoHeaderVp9& vp9 = header.ResetCodecHeader<VideoHeaderVp9>();
  vp9.picture_id = 5;
  vp9.gof.num_frames_in_gof = 3;
  VideoHeaderVp9& again = header.ResetCodecHeader<VideoHeaderVp9>();
  EXPECT_EQ(again.picture_id, 0);
  EXPECT_EQ(again.gof.num_frames_in_gof, 0);
}

class VideoPacketHeaderDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(VideoPacketHeaderDeathTest, ReadingACodecPartThatIsNotHeldIsFatal) {
  VideoPacketHeader header;
  EXPECT_DEATH(header.CodecHeader<VideoHeaderVp9>(), "# Check failed: absl::holds_alternative");
}

}  // namespace
}  // namespace webrtc
