#include "sek_sdk/src/engine_adapter/video/video_node_decoder.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/log_capture.h"
#include "testing/video/video_test_support.h"
#include "testing/video_node_fakes/fake_video_streams.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

using testing::FakeVideoStreamBuilder;
using testing::LogCapture;
using testing::RecordingFrameSink;

class NullDecoder : public webrtc::VideoDecoder {
 public:
  int32_t InitDecode(const webrtc::VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const webrtc::EncodedImage&, bool, const webrtc::CodecSpecificInfo*,
                 int64_t) override {
    return 0;
  }
  int32_t RegisterDecodeCompleteCallback(Callback*) override { return 0; }
  int32_t Release() override { return 0; }
  const char* GetImplementationName() const override { return "null"; }
};

// Records the formats it is asked for; makes decoders for all but "Generic".
struct FactoryLog {
  std::vector<webrtc::SdpVideoFormat> asked;
};
class RecordingDecoderFactory : public webrtc::VideoDecoderFactory {
 public:
  explicit RecordingDecoderFactory(FactoryLog* log) : log_(log) {}
  std::vector<webrtc::SdpVideoFormat> GetSupportedCodecs() const override { return {}; }
  std::unique_ptr<webrtc::VideoDecoder> CreateDecoder(
      const webrtc::SdpVideoFormat& format) override {
    log_->asked.push_back(format);
    if (format.name == "Generic") return nullptr;
    return std::make_unique<NullDecoder>();
  }

 private:
  FactoryLog* log_;
};

class RecordingRtcp : public VideoPacketTransport {
 public:
  bool SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t* data, size_t length) override {
    packets.emplace_back(data, data + length);
    return true;
  }
  std::vector<std::vector<uint8_t>> packets;
};

class DecoderNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VideoDecoderNode::setDecoderFactoryMaker(
        [this] { return std::make_unique<RecordingDecoderFactory>(&factory_log_); });
  }
  void TearDown() override { VideoDecoderNode::setDecoderFactoryMaker(nullptr); }

  ReceivePipelineParams params(int cc_type = 2) {
    ReceivePipelineParams p;
    p.uid = 5;
    p.localSsrc = 1;
    p.remoteSsrc = 0xabc;
    p.syncGroup = "qovix_avsync_5";
    p.builder = builder_;
    p.ccType = cc_type;
    return p;
  }

  FactoryLog factory_log_;
  std::shared_ptr<FakeVideoStreamBuilder> builder_ = std::make_shared<FakeVideoStreamBuilder>();
  RecordingFrameSink renderer_;
};

TEST_F(DecoderNodeTest, DecoderAndPayloadNameByPayloadType) {
  struct Case {
    int payload_type;
    bool generic;
    absl::optional<bool> hw;
    int result;
    const char* asked;  // null: the factory is not asked
    bool hw_parameter;
    const char* payload_name;
  };
  const Case cases[] = {
      {127, true, absl::nullopt, 0, "H264", false, "Generic"},
      {107, false, absl::nullopt, 0, "H264", false, "H264"},
      {100, false, true, 0, "VP8", true, "VP8"},
      {100, false, false, 0, "VP8", false, "VP8"},
      {109, false, absl::nullopt, 0, "H265", false, "H265"},
      {124, false, absl::nullopt, 0, "VP9", false, "VP9"},
      {126, false, absl::nullopt, -1, "Generic", false, nullptr},
      {99, false, absl::nullopt, -1, nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    factory_log_.asked.clear();
    builder_ = std::make_shared<FakeVideoStreamBuilder>();
    auto node = std::make_shared<VideoDecoderNode>(nullptr, false, c.payload_type);
    node->setRenderer(&renderer_);
    ReceivePipelineParams p = params();
    p.generic = c.generic;
    if (c.hw) p.options.enable_hw_decoder = *c.hw;
    LogCapture log;
    EXPECT_EQ(node->createReceivePipeline(p), c.result) << c.payload_type;
    if (c.asked == nullptr) {
      EXPECT_TRUE(factory_log_.asked.empty());
      EXPECT_NE(log.text().find("Failed to initialize decoder name"), std::string::npos);
    } else {
      ASSERT_EQ(factory_log_.asked.size(), 1u) << c.payload_type;
      EXPECT_EQ(factory_log_.asked[0].name, c.asked);
      EXPECT_EQ(factory_log_.asked[0].parameters.count("enable_hw_decoder"),
                c.hw_parameter ? 1u : 0u);
      if (c.hw_parameter) {
        EXPECT_EQ(factory_log_.asked[0].parameters.at("enable_hw_decoder"), "true");
      }
    }
    if (c.result != 0) {
      EXPECT_NE(log.text().find("Can not create receive pipeline because decoder create fail"),
                std::string::npos)
          << c.payload_type;
      EXPECT_EQ(builder_->receive_creations, 0);
      continue;
    }
    ASSERT_EQ(builder_->receive_streams.size(), 1u);
    const webrtc::VideoReceiveStream::Config& config = builder_->receive_streams[0]->config;
    ASSERT_FALSE(config.decoders.empty());
    EXPECT_EQ(config.decoders[0].payload_type, c.payload_type);
    EXPECT_EQ(config.decoders[0].payload_name, c.payload_name);
    EXPECT_EQ(config.decoders[0].decoder, node->decoder());
    EXPECT_EQ(config.renderer, &renderer_);
    EXPECT_EQ(config.rtp.remote_ssrc, 0xabcu);
    EXPECT_EQ(config.rtp.local_ssrc, 1u);
    EXPECT_EQ(config.rtp.ulpfec_payload_type, 117);
    EXPECT_EQ(config.rtp.red_payload_type, 116);
    EXPECT_EQ(config.sync_group, "qovix_avsync_5");
    EXPECT_TRUE(builder_->receive_streams[0]->started);
  }
}

TEST_F(DecoderNodeTest, ExtensionsAndFeedbackByCongestionControlType) {
  const std::vector<std::string> common = {"urn:3gpp:video-orientation#4", "qovix-video-flag#13",
                                           "video-ref-frame-number#10",
                                           "qovix-video-metadata-end-to-end-time#18"};
  struct Case {
    int cc_type;
    const char* first;
    bool remb;
    bool transport_cc;
  };
  const Case cases[] = {
      {0, nullptr, false, false},
      {1, "urn:webrtc:experiments:rtp-hdrext:abs-send-time#3", true, false},
      {2, "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01#5", false, true},
      {3, nullptr, false, false},
  };
  for (const Case& c : cases) {
    builder_ = std::make_shared<FakeVideoStreamBuilder>();
    auto node = std::make_shared<VideoDecoderNode>(nullptr, false, 107);
    node->setRenderer(&renderer_);
    ASSERT_EQ(node->createReceivePipeline(params(c.cc_type)), 0);
    const webrtc::VideoReceiveStream::Config& config = builder_->receive_streams[0]->config;
    std::vector<std::string> expected;
    if (c.first != nullptr) expected.push_back(c.first);
    expected.insert(expected.end(), common.begin(), common.end());
    std::vector<std::string> got;
    for (const auto& e : config.rtp.extensions) got.push_back(e.uri + "#" + std::to_string(e.id));
    EXPECT_EQ(got, expected) << c.cc_type;
    EXPECT_EQ(config.rtp.remb, c.remb) << c.cc_type;
    EXPECT_EQ(config.rtp.transport_cc, c.transport_cc) << c.cc_type;
  }
}

TEST_F(DecoderNodeTest, RefusalsAndReplacement) {
  {
    auto node = std::make_shared<VideoDecoderNode>(nullptr, false, 107);
    LogCapture log;
    EXPECT_EQ(node->createReceivePipeline(params()), -1);
    EXPECT_NE(log.text().find("Can not create receive pipeline because no render set"),
              std::string::npos);
  }
  {
    auto node = std::make_shared<VideoDecoderNode>(nullptr, false, 107);
    node->setRenderer(&renderer_);
    ReceivePipelineParams p = params();
    p.builder.reset();
    LogCapture log;
    EXPECT_EQ(node->createReceivePipeline(p), -1);
    EXPECT_NE(log.text().find("No available builder"), std::string::npos);
    EXPECT_EQ(node->receiveStream(), nullptr);
  }
  {
    builder_->fail_receive = true;
    auto node = std::make_shared<VideoDecoderNode>(nullptr, false, 107);
    node->setRenderer(&renderer_);
    LogCapture log;
    EXPECT_EQ(node->createReceivePipeline(params()), -1);
    EXPECT_NE(log.text().find("Can not create receive pipeline because stream create fail"),
              std::string::npos);
    builder_->fail_receive = false;
  }
  // A second pipeline destroys the first stream before the second is made.
  auto node = std::make_shared<VideoDecoderNode>(nullptr, false, 107);
  node->setRenderer(&renderer_);
  ASSERT_EQ(node->createReceivePipeline(params()), 0);
  const int creations = builder_->receive_creations;
  ASSERT_EQ(node->createReceivePipeline(params()), 0);
  EXPECT_EQ(builder_->receive_destructions, 1);
  EXPECT_EQ(builder_->receive_creations, creations + 1);
  ASSERT_EQ(builder_->receive_streams.size(), 1u);
  EXPECT_EQ(builder_->receive_streams[0].get(), node->receiveStream());
  EXPECT_EQ(builder_->receive_streams[0]->config.decoders[0].decoder, node->decoder());
  node.reset();
  EXPECT_TRUE(builder_->receive_streams.empty());
  EXPECT_EQ(builder_->receive_destructions, 2);
}

TEST_F(DecoderNodeTest, RtcpLeavesOnlyWhileStarted) {
  auto node = std::make_shared<VideoDecoderNode>(nullptr, false, 107);
  RecordingRtcp output;
  node->setRtcpOutput(&output);
  const uint8_t rtcp[] = {0x81, 0xc9, 0, 1};
  EXPECT_FALSE(node->SendRtcp(rtcp, sizeof(rtcp)));
  EXPECT_TRUE(output.packets.empty());
  node->start();
  ASSERT_EQ(node->currentState(), commons::StateMachine::kStarted);
  EXPECT_TRUE(node->SendRtcp(rtcp, sizeof(rtcp)));
  ASSERT_EQ(output.packets.size(), 1u);
  EXPECT_EQ(output.packets[0], std::vector<uint8_t>(rtcp, rtcp + sizeof(rtcp)));
  node->setRtcpOutput(nullptr);
  EXPECT_TRUE(node->SendRtcp(rtcp, sizeof(rtcp)));
  node->stop();
  node->setRtcpOutput(&output);
  EXPECT_FALSE(node->SendRtcp(rtcp, sizeof(rtcp)));
  EXPECT_EQ(output.packets.size(), 1u);
}

class RecordingEncodedObserver : public IEncodedVideoFrameObserver {
 public:
  void onEncodedVideoFrame(const uint8_t* data, size_t length,
                           const ReceivedEncodedFrameInfo& info) override {
    frames.emplace_back(data, data + length);
    infos.push_back(info);
  }
  std::vector<std::vector<uint8_t>> frames;
  std::vector<ReceivedEncodedFrameInfo> infos;
};

TEST(EncodedFrameReceiverTest, DescribesFramesAndTrimsGenericTrailers) {
  // A 64x48 key frame, SPS first.
  ::qovix::testing::ScratchDir dir;
  std::string output;
  ASSERT_EQ(::qovix::testing::RunCommand(
                "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                "testsrc2=s=64x48:r=25 -frames:v 1 -pix_fmt yuv420p -c:v libx264 " +
                    dir.Path("key.h264") + " 2>&1",
                &output),
            0)
      << output;
  const std::vector<uint8_t> sps = ::qovix::testing::ReadBinaryFile(dir.Path("key.h264"));
  ASSERT_GT(sps.size(), 5u);
  struct Case {
    const char* name;
    int payload_type;
    std::vector<uint8_t> bytes;
    webrtc::FrameType type;
    uint32_t width;
    bool droppable;
    int result;
    size_t delivered;  // length at the observer; 0: nothing delivered
    int codec;
    int frame_type;
    int out_width;
  };
  std::vector<uint8_t> generic(100, 1);
  generic.back() = 4;
  std::vector<uint8_t> generic_bad(10, 1);
  generic_bad.back() = 10;
  const Case cases[] = {
      {"key with width", 100, {1, 2, 3}, webrtc::kVideoFrameKey, 320, false, 0, 3, 1, 3, 320},
      {"delta keeps size", 100, {1, 2}, webrtc::kVideoFrameDelta, 0, false, 0, 2, 1, 4, 320},
      {"droppable delta", 100, {1, 2}, webrtc::kVideoFrameDelta, 0, true, 0, 2, 1, 6, 320},
      {"key without width keeps size", 100, {1}, webrtc::kVideoFrameKey, 0, false, 0, 1, 1, 3, 320},
      {"H.264 key from SPS", 107, sps, webrtc::kVideoFrameKey, 0, false, 0, sps.size(), 2, 3, 0},
      {"generic trailer 4 of 100", 126, generic, webrtc::kVideoFrameDelta, 0, false, 0, 96, 6, 4,
       0},
      {"generic trailer as long as the frame", 126, generic_bad, webrtc::kVideoFrameDelta, 0, false,
       -1, 0, 6, 4, 0},
  };
  EncodedFrameReceiver vp8(100);
  EncodedFrameReceiver h264(107);
  EncodedFrameReceiver other(126);
  RecordingEncodedObserver observer;
  for (EncodedFrameReceiver* r : {&vp8, &h264, &other}) {
    r->setSource(77, 1, nullptr);
    r->setObserver(&observer);
  }
  for (const Case& c : cases) {
    EncodedFrameReceiver* receiver =
        c.payload_type == 100 ? &vp8 : (c.payload_type == 107 ? &h264 : &other);
    std::vector<uint8_t> bytes = c.bytes;
    webrtc::EncodedImage image(bytes.data(), bytes.size(), bytes.size());
    image.frame_type = c.type;
    image.encoded_width = c.width;
    image.encoded_height = c.width * 3 / 4;
    webrtc::CodecSpecificInfo info;
    info.codecType = webrtc::kVideoCodecVP8;
    info.codecSpecific.VP8.nonReference = c.droppable;
    const size_t before = observer.frames.size();
    EXPECT_EQ(receiver->Decode(image, false, &info, 0), c.result) << c.name;
    if (c.delivered == 0) {
      EXPECT_EQ(observer.frames.size(), before) << c.name;
      continue;
    }
    ASSERT_EQ(observer.frames.size(), before + 1) << c.name;
    EXPECT_EQ(observer.frames.back().size(), c.delivered) << c.name;
    const ReceivedEncodedFrameInfo& got = observer.infos.back();
    EXPECT_EQ(got.codecType, c.codec) << c.name;
    EXPECT_EQ(got.frameType, c.frame_type) << c.name;
    EXPECT_EQ(got.uid, 77u);
    if (c.payload_type == 107) {
      EXPECT_EQ(got.width, 64) << c.name;
      EXPECT_EQ(got.height, 48) << c.name;
    } else if (c.out_width != 0) {
      EXPECT_EQ(got.width, c.out_width) << c.name;
    }
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
