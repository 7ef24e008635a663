#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/media/engine/video_encoder_factories.h"
#include "sek_sdk/src/engine_adapter/video/video_node_test_support.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_worker.h"
#include "testing/video_node_fakes/fake_video_streams.h"

namespace qovix {
namespace rtc {
namespace {

using testing::CountingNode;
using testing::FakeSendStream;
using testing::FakeVideoStreamBuilder;
using testing::LogCapture;
using testing::TestWorker;

std::vector<std::string> uris(const webrtc::VideoSendStream::Config& config) {
  std::vector<std::string> out;
  for (const auto& extension : config.rtp.extensions) {
    out.push_back(extension.uri + "#" + std::to_string(extension.id));
  }
  return out;
}

const std::vector<std::string> kCommonExtensions = {
    "urn:3gpp:video-orientation#4", "qovix-video-flag#13",
    "qovix-video-metadata-end-to-end-time#18", "video-ref-frame-number#10"};

class EncoderNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fast processor unless a test says otherwise: no low-end tuning.
    VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
    source_ = std::make_shared<CountingNode>(worker_.shared(), worker_.shared());
    minor_source_ = std::make_shared<CountingNode>(worker_.shared(), worker_.shared());
  }
  void TearDown() override {
    VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
    VideoEncoderNode::setRemoteConfig(nullptr);
  }

  std::shared_ptr<VideoEncoderNode> makeNode(
      int content = 0, const std::shared_ptr<webrtc::VideoEncoderFactory>& external = nullptr,
      bool registry_flag = false) {
    auto node =
        std::make_shared<VideoEncoderNode>(worker_.shared(), content, external, registry_flag);
    node->setSources({source_, minor_source_});
    return node;
  }
  SendPipelineParams params(int cc_type = 2) {
    SendPipelineParams p;
    p.uid = 7;
    p.cid = 9;
    p.trackValue = 11;
    p.registry = &registry_;
    p.connectionId = 0x1234;
    p.builder = builder_;
    p.ccType = cc_type;
    p.firstFlag = false;
    p.rsfecMinLevel = 3;
    p.secondFlag = false;
    return p;
  }
  static EncoderNodeConfiguration config(int codec = 2, int width = 640, int height = 360,
                                         int bitrate = 800000) {
    EncoderNodeConfiguration c;
    c.codecType = codec;
    c.width = width;
    c.height = height;
    c.frameRate = 15;
    c.bitrate = bitrate;
    c.minBitrate = 100000;
    return c;
  }

  TestWorker worker_;
  std::shared_ptr<CountingNode> source_;
  std::shared_ptr<CountingNode> minor_source_;
  std::shared_ptr<FakeVideoStreamBuilder> builder_ = std::make_shared<FakeVideoStreamBuilder>();
  SsrcRegistry registry_;
};

TEST_F(EncoderNodeTest, CreateSendPipelineRefusals) {
  struct Case {
    const char* name;
    bool sources;
    bool config;
    bool builder;
    int fail_at;
    bool minor;
    const char* message;
  };
  const Case cases[] = {
      {"no sources first", false, false, true, 0, false,
       "[VNE]: Can not create send pipeline because no source set"},
      {"no configuration", true, false, true, 0, false,
       "[VNE]: Can not create send pipeline because no encoder config set"},
      {"no builder", true, true, false, 0, false, "[VNE]: No availible builder"},
      {"major stream fails", true, true, true, 1, false,
       "[VNE]: Can not create send pipeline because stream create fail"},
      {"minor stream fails", true, true, true, 2, true,
       "[VNE]: Can not create send pipeline because stream create fail"},
  };
  for (const Case& c : cases) {
    builder_ = std::make_shared<FakeVideoStreamBuilder>();
    builder_->fail_send_at = c.fail_at;
    auto node = makeNode();
    if (!c.sources) node->setSources({});
    if (c.config) {
      ASSERT_EQ(node->feedEncoderConfig(config()), 0);
    }
    if (c.minor) {
      ASSERT_EQ(node->setMinorStream(true, MinorStreamConfig{}), 0);
    }
    SendPipelineParams p = params();
    if (!c.builder) p.builder.reset();
    LogCapture log;
    EXPECT_EQ(node->createSendPipeline(p), -1) << c.name;
    EXPECT_NE(log.text().find(c.message), std::string::npos) << c.name << log.text();
    EXPECT_FALSE(node->pipelineActive()) << c.name;
    EXPECT_TRUE(builder_->send_streams.empty()) << c.name;
  }
}

TEST_F(EncoderNodeTest, SendConfigurationPerCodecAndCongestionControl) {
  struct Case {
    int codec;
    bool alternative;
    int cc_type;
    int payload_type;
    const char* name;
    int rsfec;
    std::vector<std::string> major_extra;
  };
  const std::string abs = "urn:webrtc:experiments:rtp-hdrext:abs-send-time#3";
  const std::string twcc = "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01#5";
  const Case cases[] = {
      {2, false, 0, 107, "H264", 45, {}},        {2, true, 1, 127, "H264", 44, {abs}},
      {6, false, 2, 126, "Generic", 44, {twcc}}, {1, false, 3, 100, "VP8", 45, {}},
      {3, false, 2, 109, "H265", 45, {twcc}},    {5, false, 1, 124, "VP9", 45, {abs}},
  };
  for (const Case& c : cases) {
    builder_ = std::make_shared<FakeVideoStreamBuilder>();
    auto node = makeNode();
    node->setAlternativeH264Payload(c.alternative);
    ASSERT_EQ(node->feedEncoderConfig(config(c.codec)), 0);
    ASSERT_EQ(node->setMinorStream(true, MinorStreamConfig{}), 0);
    ASSERT_EQ(node->createSendPipeline(params(c.cc_type)), 0);
    ASSERT_EQ(builder_->send_streams.size(), 2u);
    const FakeSendStream& major = *builder_->send_streams[0];
    const FakeSendStream& minor = *builder_->send_streams[1];
    EXPECT_EQ(major.config.rtp.payload_type, c.payload_type);
    EXPECT_EQ(major.config.rtp.payload_name, c.name);
    EXPECT_EQ(major.config.rtp.rsfec.payload_type, c.rsfec) << c.payload_type;
    EXPECT_EQ(minor.config.rtp.rsfec.payload_type, -1);
    EXPECT_EQ(major.config.rtp.rsfec.min_level, 3);
    EXPECT_EQ(minor.config.rtp.rsfec.min_level, 3);
    EXPECT_EQ(major.config.rtp.rtx.payload_type, 98);
    EXPECT_EQ(major.config.rtp.max_packet_size, 1200);
    EXPECT_EQ(major.config.track_id, "video_major_stream_track_id");
    EXPECT_EQ(minor.config.track_id, "video_minor_stream_track_id");
    std::vector<std::string> expected = c.major_extra;
    expected.insert(expected.end(), kCommonExtensions.begin(), kCommonExtensions.end());
    EXPECT_EQ(uris(major.config), expected) << c.cc_type;
    EXPECT_EQ(uris(minor.config), kCommonExtensions);
    EXPECT_EQ(major.flags.framePerFrame, c.cc_type == 3);
    EXPECT_FALSE(minor.flags.framePerFrame);
    EXPECT_FALSE(major.flags.first);
    EXPECT_FALSE(major.flags.second);
    EXPECT_TRUE(major.started);
    EXPECT_EQ(major.source, source_.get());
    EXPECT_EQ(minor.source, minor_source_.get());
    EXPECT_EQ(major.config.rtp.ssrcs, std::vector<uint32_t>{node->ssrc(0)});
    EXPECT_EQ(minor.config.rtp.ssrcs, std::vector<uint32_t>{node->ssrc(1)});
  }
}

TEST_F(EncoderNodeTest, SsrcsAreRegisteredAndWithdrawn) {
  auto node = makeNode(0, nullptr, true);
  ASSERT_EQ(node->feedEncoderConfig(config()), 0);
  ASSERT_EQ(node->createSendPipeline(params()), 0);
  const uint32_t major = node->ssrc(0);
  const uint32_t minor = node->ssrc(1);
  EXPECT_NE(major, 0u);
  EXPECT_NE(minor, 0u);
  SsrcRegistryEntry entry;
  ASSERT_TRUE(registry_.find(major, &entry));
  EXPECT_EQ(entry.streamKind, SsrcRegistryEntry::kMajorStream);
  EXPECT_EQ(entry.flags, SsrcRegistryEntry::kRegistryFlag);
  EXPECT_EQ(entry.uid, 7u);
  EXPECT_EQ(entry.track, 11u);
  // The minor SSRC is drawn and registered even without a minor stream.
  ASSERT_TRUE(registry_.find(minor, &entry));
  EXPECT_EQ(entry.streamKind, SsrcRegistryEntry::kMinorStream);
  EXPECT_EQ(entry.flags, 0u);
  EXPECT_EQ(builder_->send_streams.size(), 1u);

  EXPECT_EQ(node->destroySendPipeline(&registry_), 0);
  EXPECT_FALSE(registry_.find(major, &entry));
  EXPECT_FALSE(registry_.find(minor, &entry));
  EXPECT_TRUE(builder_->send_streams.empty());
  EXPECT_FALSE(node->pipelineActive());
}

TEST_F(EncoderNodeTest, ExternalEncoderGivesOnlyTheMajorStream) {
  std::shared_ptr<webrtc::VideoEncoderFactory> external =
      webrtc::QovixVideoEncoderFactory::create(nullptr);
  auto node = makeNode(0, external);
  ASSERT_EQ(node->feedEncoderConfig(config()), 0);
  ASSERT_EQ(node->setMinorStream(true, MinorStreamConfig{}), 0);
  ASSERT_EQ(node->createSendPipeline(params()), 0);
  ASSERT_EQ(builder_->send_streams.size(), 1u);
  EXPECT_EQ(builder_->send_streams[0]->config.encoder_settings.encoder_factory, external.get());
  EXPECT_EQ(node->getStreamCount(), 1);
}

TEST_F(EncoderNodeTest, BuilderGoneAtDestructionForgetsTheStream) {
  auto node = makeNode();
  ASSERT_EQ(node->feedEncoderConfig(config()), 0);
  ASSERT_EQ(node->createSendPipeline(params()), 0);
  std::shared_ptr<FakeVideoStreamBuilder> kept = builder_;
  builder_.reset();
  std::weak_ptr<FakeVideoStreamBuilder> weak = kept;
  kept.reset();
  ASSERT_TRUE(weak.expired());
  LogCapture log;
  EXPECT_EQ(node->destroySendPipeline(nullptr), 0);
  EXPECT_EQ(node->sendStream(0), nullptr);
  EXPECT_NE(log.text().find("[VNE]: No availible builder, failed to destroy stream"),
            std::string::npos);
}

TEST_F(EncoderNodeTest, StatisticsOfMissingStreamsLeaveTheRecordAlone) {
  auto node = makeNode();
  ASSERT_EQ(node->feedEncoderConfig(config()), 0);
  ASSERT_EQ(node->createSendPipeline(params()), 0);
  builder_->send_streams[0]->stats.frames_encoded = 42;
  struct Case {
    int type;
    uint32_t expected;
  };
  for (const Case& c : {Case{1, 42}, Case{2, 5}, Case{0, 5}, Case{3, 5}}) {
    webrtc::VideoSendStream::Stats out;
    out.frames_encoded = 5;
    node->getStats(&out, c.type);
    EXPECT_EQ(out.frames_encoded, c.expected) << c.type;
  }
}

TEST(EncoderStreamFactoryTest, SizesFollowTheInputAndItsRotation) {
  struct Case {
    int in_w, in_h, own_w, own_h;
    size_t count;
    int out_w, out_h;
  };
  const Case cases[] = {{360, 640, 640, 360, 1, 360, 640},
                        {1280, 960, 640, 360, 1, 640, 360},
                        {320, 180, 640, 360, 1, 320, 180},
                        {0, 360, 640, 360, 0, 0, 0},
                        {640, 360, 0, 360, 0, 0, 0}};
  for (const Case& c : cases) {
    ::rtc::scoped_refptr<EncoderStreamFactory> factory =
        new ::rtc::RefCountedObject<EncoderStreamFactory>();
    factory->width = c.own_w;
    factory->height = c.own_h;
    factory->maxFrameRate = 24;
    webrtc::VideoEncoderConfig config;
    config.min_transmit_bitrate_bps = 11000;
    config.max_bitrate_bps = 500000;
    const std::vector<webrtc::VideoStream> streams =
        factory->CreateEncoderStreams(c.in_w, c.in_h, config);
    ASSERT_EQ(streams.size(), c.count) << c.in_w << "x" << c.in_h;
    if (c.count == 0) continue;
    EXPECT_EQ(streams[0].width, c.out_w) << c.in_w << "x" << c.in_h;
    EXPECT_EQ(streams[0].height, c.out_h) << c.in_w << "x" << c.in_h;
    EXPECT_EQ(streams[0].max_framerate, 24);
    EXPECT_EQ(streams[0].min_bitrate_bps, 11000);
    EXPECT_EQ(streams[0].target_bitrate_bps, 500000);
    EXPECT_EQ(streams[0].max_bitrate_bps, 500000);
    EXPECT_EQ(streams[0].max_qp, 51);
  }
}

TEST_F(EncoderNodeTest, MinorStreamFormatFromTheMajorAspect) {
  struct Case {
    int width, height;
    int out_w, out_h, bitrate;
  };
  const Case cases[] = {
      {1280, 720, 192, 108, 50000}, {640, 480, 160, 120, 45000}, {720, 1280, 108, 192, 50000},
      {1000, 500, 192, 108, 50000}, {1000, 400, 160, 64, 68000}, {500, 1000, 80, 160, 68000},
      {1000, 655, 192, 108, 50000}, {480, 480, 160, 160, 68000}, {1000, 130, 160, 20, 68000}};
  for (const Case& c : cases) {
    auto node = makeNode();
    ASSERT_EQ(node->feedEncoderConfig(config(2, c.width, c.height)), 0);
    const MinorStreamConfig format = node->computeMinorStreamFormat(MinorStreamConfig{});
    EXPECT_EQ(format.width, c.out_w) << c.width << "x" << c.height;
    EXPECT_EQ(format.height, c.out_h) << c.width << "x" << c.height;
    EXPECT_EQ(format.bitrate, c.bitrate) << c.width << "x" << c.height;
  }
  auto node = makeNode();
  const MinorStreamConfig given{320, 180, 90000};
  const MinorStreamConfig kept = node->computeMinorStreamFormat(given);
  EXPECT_EQ(kept.width, 320);
  EXPECT_EQ(kept.height, 180);
  EXPECT_EQ(kept.bitrate, 90000);
}

TEST_F(EncoderNodeTest, MinorStreamSwitchesAndScreenContent) {
  auto node = makeNode();
  ASSERT_EQ(node->feedEncoderConfig(config(2, 1280, 720)), 0);
  ASSERT_EQ(node->createSendPipeline(params()), 0);
  ASSERT_EQ(builder_->send_streams.size(), 1u);
  // Negative fields do not switch it off: the size comes from the aspect.
  ASSERT_EQ(node->setMinorStream(true, MinorStreamConfig{-1, -1, -1}), 0);
  ASSERT_EQ(builder_->send_streams.size(), 2u);
  const VideoOptions minor = node->effectiveOptions(1);
  EXPECT_EQ(minor.frame_width, 192);
  EXPECT_EQ(minor.frame_height, 108);
  EXPECT_EQ(minor.max_bitrate, 50000);
  EXPECT_EQ(minor.min_bitrate, 25000);
  EXPECT_EQ(minor.frame_rate, 5);
  EXPECT_EQ(minor.key_frame_interval, 10);
  EXPECT_EQ(minor.enable_hw_encoder, false);
  EXPECT_EQ(node->getStreamCount(), 2);
  std::vector<VideoOptions> options;
  EXPECT_EQ(node->getEncoderOptions(&options), 0);
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].frame_width, 1280);
  // A zero bitrate switches it off and destroys the running minor stream.
  ASSERT_EQ(node->setMinorStream(true, MinorStreamConfig{320, 180, 0}), 0);
  EXPECT_EQ(builder_->send_streams.size(), 1u);
  EXPECT_EQ(node->getStreamCount(), 1);

  auto screen = makeNode(1);
  EXPECT_EQ(screen->setMinorStream(true, MinorStreamConfig{}), -4);
  EXPECT_EQ(screen->getStreamCount(), 0);
}

TEST_F(EncoderNodeTest, EncoderOptionsAreCheckedBeforeTheyApply) {
  struct Case {
    const char* name;
    int priority;
    VideoOptions options;
    int result;
    const char* message;
  };
  VideoOptions complexity4;
  complexity4.complexity = 4;
  VideoOptions complexity_negative;
  complexity_negative.complexity = -1;
  VideoOptions cores;
  cores.num_of_encoder_cores = 0;
  VideoOptions degradation;
  degradation.degradation_preference = -1;
  VideoOptions key;
  key.key_frame_interval = 0;
  VideoOptions good;
  good.complexity = 3;
  good.key_frame_interval = 90;
  const Case cases[] = {
      {"priority 7", 7, good, -2, "[VNE]: Invalid config priority 7"},
      {"priority -1", -1, good, -2, "[VNE]: Invalid config priority -1"},
      {"complexity 4", 1, complexity4, -2, "Set invalid complexity 4, expect [0~4)"},
      {"complexity -1", 1, complexity_negative, -2, "Set invalid complexity -1"},
      {"no cores", 1, cores, -2, "Set invalid num_of_encoder_cores 0, expect > 0"},
      {"degradation -1", 1, degradation, -2, "Set invalid degradationPreference -1"},
      {"key interval 0", 1, key, -2, "Set invalid key_frame_interval 0, expect > 0"},
      {"valid", 1, good, 0, nullptr},
  };
  for (const Case& c : cases) {
    auto node = makeNode();
    ASSERT_EQ(node->feedEncoderConfig(config()), 0);
    ASSERT_EQ(node->createSendPipeline(params()), 0);
    FakeSendStream* stream = builder_->sendStream(0);
    const size_t before = stream->reconfigurations();
    LogCapture log;
    EXPECT_EQ(node->setEncoderOptions(c.options, c.priority), c.result) << c.name;
    if (c.message != nullptr) {
      EXPECT_NE(log.text().find(c.message), std::string::npos) << c.name << log.text();
      EXPECT_EQ(stream->reconfigurations(), before) << c.name;
    } else {
      EXPECT_EQ(node->optionsLayer(0, 1).complexity, 3);
      EXPECT_EQ(node->effectiveOptions(0).key_frame_interval, 90);
      EXPECT_EQ(stream->reconfigurations(), before + 1);
    }
    node->destroySendPipeline(nullptr);
  }
}

TEST_F(EncoderNodeTest, CodecChangeUnderARunningStreamIsRefused) {
  auto node = makeNode();
  ASSERT_EQ(node->feedEncoderConfig(config(2)), 0);
  ASSERT_EQ(node->createSendPipeline(params()), 0);
  {
    LogCapture log;
    EXPECT_EQ(node->feedEncoderConfig(config(1)), -1);
    EXPECT_NE(log.text().find("[VNE]: Can not change codec type when pipeline active"),
              std::string::npos);
  }
  EXPECT_EQ(node->payloadType(), 107);
  EXPECT_EQ(node->effectiveOptions(0).codec_type, 2);
  // The same codec reconfigures the running stream; nothing is recreated.
  EXPECT_EQ(node->feedEncoderConfig(config(2, 1280, 720, 1200000)), 0);
  EXPECT_EQ(builder_->send_creations, 1);
  FakeSendStream* stream = builder_->sendStream(0);
  EXPECT_EQ(stream->reconfigurations(), 1u);
  const webrtc::VideoEncoderConfig last = stream->lastEncoderConfig();
  EXPECT_EQ(last.max_bitrate_bps, 1200000);
  EXPECT_EQ(last.min_transmit_bitrate_bps, 101000);
  ASSERT_EQ(last.simulcast_layers.size(), 1u);
  EXPECT_EQ(last.simulcast_layers[0].width, 1280);
}

TEST_F(EncoderNodeTest, BitrateLimitsFollowTheCongestionControlType) {
  struct Case {
    int cc_type;
    int32_t max;
  };
  for (const Case& c : {Case{0, 1600000}, Case{2, -1}, Case{1, -1}}) {
    builder_ = std::make_shared<FakeVideoStreamBuilder>();
    auto node = makeNode();
    ASSERT_EQ(node->feedEncoderConfig(config(2, 640, 360, 800000)), 0);
    ASSERT_EQ(node->createSendPipeline(params(c.cc_type)), 0);
    ASSERT_FALSE(builder_->bitrate_limits.empty());
    const FakeVideoStreamBuilder::Limits limits = builder_->bitrate_limits.back();
    EXPECT_EQ(limits.min, 80000) << c.cc_type;
    EXPECT_EQ(limits.start, 400000) << c.cc_type;
    EXPECT_EQ(limits.max, c.max) << c.cc_type;
  }
}

TEST_F(EncoderNodeTest, LowEndProcessorTuning) {
  struct Case {
    int mhz;
    bool low_end;
  };
  for (const Case& c : {Case{-1, true}, Case{2999, true}, Case{3000, false}}) {
    VideoEncoderNode::setCpuFrequencyQueryForTesting([c] { return c.mhz; });
    auto node = makeNode();
    ASSERT_EQ(node->feedEncoderConfig(config()), 0);
    const VideoOptions& layer = node->optionsLayer(0, VideoEncoderNode::kConfigLayer);
    const VideoOptions effective = node->effectiveOptions(0);
    if (c.low_end) {
      EXPECT_EQ(layer.key_frame_interval, 15 * 6000) << c.mhz;
      EXPECT_EQ(layer.posted_frames_waiting_for_encode, 1);
      EXPECT_EQ(effective.complexity, 0);
      EXPECT_EQ(effective.entropy_coding_mode_flag, 0);
      EXPECT_EQ(effective.loop_filter_disable_idc, 1);
      EXPECT_EQ(effective.background_detection_on, false);
    } else {
      EXPECT_NE(effective.key_frame_interval, 15 * 6000) << c.mhz;
      EXPECT_NE(effective.posted_frames_waiting_for_encode, 1);
    }
  }
}

class FakeRemoteConfig : public VideoEncoderNode::IRemoteConfig {
 public:
  std::string cdsValue(const std::string& key) override {
    return key == "engine.video.enable_hw_decoder" ? cds_hw : cds_degradation;
  }
  std::string tdsValue(const std::string& tag, const std::string& key) override {
    tds_asked = tag == "tag.video_codec" && key == "engine.video.enable_hw_decoder";
    return tds_hw;
  }
  std::string cds_hw;
  std::string cds_degradation;
  std::string tds_hw;
  bool tds_asked = false;
};

TEST_F(EncoderNodeTest, RemoteConfigurationLayer) {
  struct Case {
    const char* cds;
    const char* tds;
    const char* degradation;
    bool tds_asked;
    absl::optional<bool> hw;
    absl::optional<int> preference;
  };
  const Case cases[] = {
      {"false", "true", "", false, false, absl::nullopt},
      {"true", "", "2", false, true, 2},
      {"True", "false", "", true, false, absl::nullopt},
      {"", "", " 1x", true, absl::nullopt, 1},
      {"", "maybe", "abc", true, absl::nullopt, absl::nullopt},
      {"", "", "9", true, absl::nullopt, absl::nullopt},
  };
  for (const Case& c : cases) {
    auto remote = std::make_shared<FakeRemoteConfig>();
    remote->cds_hw = c.cds;
    remote->tds_hw = c.tds;
    remote->cds_degradation = c.degradation;
    VideoEncoderNode::setRemoteConfig(remote);
    auto node = makeNode();
    ASSERT_EQ(node->feedEncoderConfig(config()), 0);
    const VideoOptions& layer = node->optionsLayer(0, VideoEncoderNode::kRemoteLayer);
    EXPECT_EQ(remote->tds_asked, c.tds_asked) << c.cds;
    EXPECT_EQ(layer.enable_hw_encoder.has_value(), c.hw.has_value()) << c.cds;
    if (c.hw) {
      EXPECT_EQ(*layer.enable_hw_encoder, *c.hw) << c.cds;
    }
    EXPECT_EQ(layer.degradation_preference.has_value(), c.preference.has_value()) << c.degradation;
    if (c.preference) {
      EXPECT_EQ(*layer.degradation_preference, *c.preference) << c.degradation;
    }
  }
}

TEST_F(EncoderNodeTest, HardwareSwitchOffKeepsHardwareProperties) {
  auto remote = std::make_shared<FakeRemoteConfig>();
  remote->cds_hw = "false";
  VideoOptions hardware;
  hardware.av_enc_common_quality = 77;
  for (bool off : {false, true}) {
    VideoEncoderNode::setRemoteConfig(off ? remote : nullptr);
    builder_ = std::make_shared<FakeVideoStreamBuilder>();
    auto node = makeNode();
    ASSERT_EQ(node->setEncoderOptions(hardware, 5), 0);
    ASSERT_EQ(node->feedEncoderConfig(config()), 0);
    ASSERT_EQ(node->createSendPipeline(params()), 0);
    const webrtc::VideoEncoderConfig built = builder_->sendStream(0)->lastEncoderConfig();
    EXPECT_EQ(built.encoder_options.use_hardware_encoder.has_value(), !off);
    EXPECT_EQ(built.encoder_options.av_enc_common_quality.has_value(), !off);
  }
}

TEST_F(EncoderNodeTest, ConnectionSwitchReachesTheStreamsOfItsConnection) {
  auto node = makeNode();
  ASSERT_EQ(node->feedEncoderConfig(config()), 0);
  ASSERT_EQ(node->setMinorStream(true, MinorStreamConfig{}), 0);
  ASSERT_EQ(node->createSendPipeline(params()), 0);
  node->onConnectionSwitch(true, 0x9999);
  node->onConnectionSwitch(true, 0x1234);
  node->onConnectionSwitch(false, 0x1234);
  EXPECT_EQ(builder_->sendStream(0)->switchFlags(), (std::vector<bool>{true, false}));
  EXPECT_EQ(builder_->sendStream(1)->switchFlags(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
