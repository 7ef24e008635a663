// Frames through the encoder node's send stream and back out of the decoder
// node: ffmpeg's test pattern, encoded with the node's encoder factory,
// decoded by the decoder node's H.264 decoder behind its wrapper.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "sek_sdk/src/engine_adapter/video/video_node_decoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_test_support.h"
#include "testing/video/video_test_support.h"
#include "testing/video_node_fakes/fake_video_streams.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 30;
constexpr uint32_t kRtpStep = 6000;  // 15 frames per second

double lumaPsnr(const uint8_t* reference, const webrtc::I420BufferInterface& decoded) {
  double squared = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double d = static_cast<double>(reference[y * kWidth + x]) -
                       decoded.DataY()[y * decoded.StrideY() + x];
      squared += d * d;
    }
  }
  const double mse = squared / (kWidth * kHeight);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(VideoNodeLoopTest, EncodedFramesComeBackAsPictures) {
  VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  ::qovix::testing::ScratchDir dir;
  const std::string raw_file = dir.Path("in.yuv");
  std::string output;
  ASSERT_EQ(::qovix::testing::RunCommand(
                "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=" +
                    std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=15 -frames:v " +
                    std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + raw_file + " 2>&1",
                &output),
            0)
      << output;
  const std::vector<uint8_t> raw = ::qovix::testing::ReadBinaryFile(raw_file);
  const size_t frame_size = kWidth * kHeight * 3 / 2;
  ASSERT_EQ(raw.size(), frame_size * kFrames);

  auto builder = std::make_shared<::qovix::testing::FakeVideoStreamBuilder>(true);
  // Nodes without workers: every frame is encoded, decoded and rendered on
  // the thread that hands it to the source, so no frame is dropped for
  // being in flight.
  auto source = std::make_shared<::qovix::testing::CountingNode>(nullptr, nullptr);
  source->start();
  ::qovix::testing::RecordingFrameSink renderer;
  auto decoder = std::make_shared<VideoDecoderNode>(nullptr, false, 107);
  decoder->setRenderer(&renderer);
  ReceivePipelineParams receive;
  receive.builder = builder;
  ASSERT_EQ(decoder->createReceivePipeline(receive), 0);

  auto encoder = std::make_shared<VideoEncoderNode>(nullptr, 0);
  encoder->setSources({source});
  EncoderNodeConfiguration config;
  config.width = kWidth;
  config.height = kHeight;
  config.frameRate = 15;
  config.bitrate = 1500000;
  ASSERT_EQ(encoder->feedEncoderConfig(config), 0);
  SendPipelineParams send;
  send.builder = builder;
  ASSERT_EQ(encoder->createSendPipeline(send), 0);

  for (int i = 0; i < kFrames; ++i) {
    const uint8_t* y = raw.data() + i * frame_size;
    const uint8_t* u = y + kWidth * kHeight;
    const uint8_t* v = u + kWidth * kHeight / 4;
    webrtc::VideoFrame frame(
        webrtc::I420Buffer::Copy(kWidth, kHeight, y, kWidth, u, kWidth / 2, v, kWidth / 2),
        webrtc::kVideoRotation_0, 0);
    frame.set_timestamp(kRtpStep * (i + 1));
    frame.set_timestamp_us(1000000LL + i * 66667LL);
    source->OnFrame(frame);
  }
  ASSERT_EQ(builder->sendStream(0)->encode_init_result, 0);
  const std::vector<webrtc::VideoFrame> frames = renderer.frames();
  // The encoder may skip a frame under rate control, never most of them.
  ASSERT_GE(frames.size(), static_cast<size_t>(kFrames * 9 / 10));
  for (const webrtc::VideoFrame& frame : frames) {
    const uint32_t index = frame.timestamp() / kRtpStep - 1;
    ASSERT_LT(index, static_cast<uint32_t>(kFrames));
    ASSERT_EQ(frame.width(), kWidth);
    ASSERT_EQ(frame.height(), kHeight);
    EXPECT_GE(lumaPsnr(raw.data() + index * frame_size, *frame.video_frame_buffer()->ToI420()),
              30.0)
        << "frame " << index;
  }
  EXPECT_TRUE(decoder->hasDecoder());
  encoder.reset();
  decoder.reset();
  VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
