#include "sek_sdk/src/main/core/video/video_node_faces.h"

#include <memory>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/video/video_node_test_support.h"
#include "testing/runtime/test_worker.h"
#include "testing/video_node_fakes/fake_video_streams.h"

namespace qovix {
namespace rtc {
namespace {

// The encoder face reads a running stream's figures: media entries only,
// the first-frame time when the engine has one, and the configured codec
// until the encoder names its own.
TEST(VideoEncoderNodeFaceTest, SendStatisticsOfRunningStreams) {
  testing::TestWorker worker;
  auto source = std::make_shared<testing::CountingNode>(worker.shared(), worker.shared());
  auto builder = std::make_shared<testing::FakeVideoStreamBuilder>();
  auto node = std::make_shared<VideoEncoderNode>(worker.shared(), 0);
  VideoEncoderNodeFace face(node);
  LocalVideoSendStats stats;
  EXPECT_FALSE(face.sendStats(1, &stats)) << "no stream yet";

  node->setSources({source});
  VideoEncoderConfiguration config;
  ASSERT_EQ(face.setEncoderConfiguration(config), 0);
  SendPipelineParams params;
  params.builder = builder;
  params.ccType = 3;
  ASSERT_EQ(node->createSendPipeline(params), 0);
  webrtc::VideoSendStream::Stats& engine = builder->send_streams.at(0)->stats;
  engine.frames_encoded = 12;
  engine.input_frame_rate = 14;
  engine.encode_frame_rate = 13;
  engine.target_media_bitrate_bps = 800000;
  engine.media_bitrate_bps = 650000;
  webrtc::VideoSendStream::StreamStats rtx;
  rtx.is_rtx = true;
  rtx.total_bitrate_bps = 99;
  webrtc::VideoSendStream::StreamStats media;
  media.width = 640;
  media.height = 360;
  media.rotation = 90;
  media.total_bitrate_bps = 700000;
  media.avg_delay_ms = 8;
  engine.substreams[1] = rtx;
  engine.substreams[2] = media;

  ASSERT_TRUE(face.sendStats(1, &stats));
  EXPECT_EQ(stats.framesEncoded, 12);
  EXPECT_EQ(stats.inputFrameRate, 14);
  EXPECT_EQ(stats.encodeFrameRate, 13);
  EXPECT_EQ(stats.targetBitrateBps, 800000);
  EXPECT_EQ(stats.mediaBitrateBps, 650000);
  EXPECT_EQ(stats.codecType, static_cast<int32_t>(webrtc::kVideoCodecH264)) << "configured codec";
  EXPECT_FALSE(stats.hasFirstFrameTime);
  ASSERT_EQ(stats.entries.size(), 1u) << "the RTX stream is no entry";
  EXPECT_EQ(stats.entries[0].width, 640);
  EXPECT_EQ(stats.entries[0].rotation, 90);
  EXPECT_EQ(stats.entries[0].totalBitrateBps, 700000);
  EXPECT_EQ(stats.entries[0].avgSendDelayMs, 8);

  engine.encoder_type = webrtc::kVideoCodecVP8;
  engine.first_frame_time_ms = (int64_t{5} << 32) + 77;
  ASSERT_TRUE(face.sendStats(1, &stats));
  EXPECT_EQ(stats.codecType, static_cast<int32_t>(webrtc::kVideoCodecVP8));
  EXPECT_TRUE(stats.hasFirstFrameTime);
  EXPECT_EQ(stats.firstFrameMs, 77) << "the low 32 bits";

  EXPECT_FALSE(face.sendStats(2, &stats)) << "no minor stream";
  EXPECT_FALSE(face.sendStats(3, &stats));
  EXPECT_FALSE(face.sendStats(1, nullptr));
  node->destroySendPipeline();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
