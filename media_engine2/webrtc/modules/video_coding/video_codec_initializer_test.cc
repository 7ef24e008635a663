#include "media_engine2/webrtc/modules/video_coding/video_codec_initializer.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/utility/default_video_bitrate_allocator.h"
#include "media_engine2/webrtc/modules/video_coding/utility/simulcast_rate_allocator.h"

namespace webrtc {
namespace {

VideoStream Stream(int width, int height, int min_bps, int max_bps, int layers = 1) {
  VideoStream s;
  s.width = width;
  s.height = height;
  s.max_framerate = 30;
  s.min_bitrate_bps = min_bps;
  s.target_bitrate_bps = max_bps;
  s.max_bitrate_bps = max_bps;
  s.max_qp = 56;
  s.num_temporal_layers = layers;
  return s;
}

// Stands in for the layered allocator and remembers the settings it got.
class FakeSvcAllocator : public VideoBitrateAllocator {
 public:
  explicit FakeSvcAllocator(const VideoCodec& codec) : codec(codec) {}
  VideoBitrateAllocation GetAllocation(uint32_t, uint32_t) override { return {}; }
  VideoCodec codec;
};

VideoCodecInitializer::SvcAllocatorFactory FakeSvcFactory(int* calls) {
  return [calls](const VideoCodec& codec) -> std::unique_ptr<VideoBitrateAllocator> {
    ++*calls;
    return std::make_unique<FakeSvcAllocator>(codec);
  };
}

TEST(VideoCodecInitializer, BitrateFloorsAndStreamSums) {
  const struct {
    const char* name;
    std::vector<VideoStream> streams;
    uint32_t min_kbps, max_kbps;
    uint16_t width, height;
  } cases[] = {
      {"low minimum", {Stream(640, 360, 10000, 800000)}, 30, 800, 640, 360},
      {"low second minimum",
       {Stream(640, 360, 50000, 500000), Stream(320, 180, 20000, 100000)},
       30,
       600,
       640,
       360},
      {"no maxima", {Stream(640, 360, 50000, 0), Stream(320, 180, 50000, 0)}, 50, 30, 640, 360},
      {"two simulcast streams",
       {Stream(320, 180, 50000, 200000), Stream(640, 360, 150000, 700000)},
       50,
       900,
       640,
       360},
  };
  for (const auto& c : cases) {
    VideoEncoderConfig config;
    config.codec_type = kVideoCodecVP8;
    VideoCodec codec;
    std::unique_ptr<VideoBitrateAllocator> allocator;
    ASSERT_TRUE(VideoCodecInitializer::SetupCodec(config, c.streams, &codec, &allocator)) << c.name;
    EXPECT_EQ(codec.minBitrate, c.min_kbps) << c.name;
    EXPECT_EQ(codec.maxBitrate, c.max_kbps) << c.name;
    EXPECT_EQ(codec.width, c.width) << c.name;
    EXPECT_EQ(codec.height, c.height) << c.name;
    EXPECT_EQ(codec.numberOfSimulcastStreams, c.streams.size()) << c.name;
    EXPECT_EQ(codec.maxFramerate, 30u) << c.name;
    EXPECT_EQ(codec.timing_frame_delay_ms, 200);
    EXPECT_EQ(codec.timing_frame_outlier_ratio_percent, 250);
    EXPECT_NE(dynamic_cast<SimulcastRateAllocator*>(allocator.get()), nullptr) << c.name;
  }
}

TEST(VideoCodecInitializer, StreamEntriesAndCodecSpecifics) {
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecVP8;
  config.content_type = VideoEncoderConfig::ContentType::kScreen;
  std::vector<VideoStream> streams = {Stream(320, 180, 50000, 200000, 2),
                                      Stream(640, 360, 150000, 700000, 3)};
  streams[0].active = false;
  streams[1].max_qp = 60;
  const VideoCodec codec = VideoCodecInitializer::VideoEncoderConfigToVideoCodec(config, streams);
  EXPECT_EQ(codec.mode, kScreensharing);
  EXPECT_TRUE(codec.active);
  EXPECT_EQ(codec.qpMax, 60u);
  EXPECT_FALSE(codec.simulcastStream[0].active);
  EXPECT_EQ(codec.simulcastStream[0].numberOfTemporalLayers, 2);
  EXPECT_EQ(codec.simulcastStream[1].maxBitrate, 700u);
  EXPECT_EQ(codec.simulcastStream[1].minBitrate, 150u);
  EXPECT_FLOAT_EQ(codec.simulcastStream[1].maxFramerate, 30.0f);
  EXPECT_EQ(codec.VP8().numberOfTemporalLayers, 3);
  EXPECT_EQ(codec.VP8().keyFrameInterval, DefaultVp8Settings().keyFrameInterval);

  for (VideoStream& s : streams) s.active = false;
  EXPECT_FALSE(VideoCodecInitializer::VideoEncoderConfigToVideoCodec(config, streams).active);

  // Encoder options travel only when a hardware encoder is asked for.
  config.encoder_options.av_enc_common_quality = 70;
  EXPECT_FALSE(VideoCodecInitializer::VideoEncoderConfigToVideoCodec(config, streams)
                   .encoder_options.av_enc_common_quality);
  config.encoder_options.use_hardware_encoder = true;
  EXPECT_EQ(VideoCodecInitializer::VideoEncoderConfigToVideoCodec(config, streams)
                .encoder_options.av_enc_common_quality,
            70u);

  VideoCodecVP8 specific = DefaultVp8Settings();
  specific.keyFrameInterval = 1234;
  config.encoder_specific_settings =
      new rtc::RefCountedObject<Vp8EncoderSpecificSettings>(specific);
  EXPECT_EQ(VideoCodecInitializer::VideoEncoderConfigToVideoCodec(config, streams)
                .VP8()
                ->keyFrameInterval,
            1234);
}

TEST(VideoCodecInitializer, AllocatorByCodecType) {
  const std::vector<VideoStream> streams = {Stream(640, 360, 50000, 800000)};
  std::unique_ptr<VideoBitrateAllocator> allocator;
  VideoCodec codec;
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecH264;
  ASSERT_TRUE(VideoCodecInitializer::SetupCodec(config, streams, &codec, &allocator));
  EXPECT_NE(dynamic_cast<SimulcastRateAllocator*>(allocator.get()), nullptr);
  EXPECT_EQ(codec.H264()->keyFrameInterval, DefaultH264Settings().keyFrameInterval);
  for (VideoCodecType type : {kVideoCodecGeneric, kVideoCodecI420, kVideoCodecH265}) {
    config.codec_type = type;
    ASSERT_TRUE(VideoCodecInitializer::SetupCodec(config, streams, &codec, &allocator));
    EXPECT_EQ(codec.codecType, type);
    EXPECT_NE(dynamic_cast<DefaultVideoBitrateAllocator*>(allocator.get()), nullptr) << type;
  }
  // VP9 and multiplex need the layered allocator; without one the set-up
  // fails and no stale allocator is left behind.
  for (VideoCodecType type : {kVideoCodecVP9, kVideoCodecMultiplex}) {
    config.codec_type = type;
    ASSERT_NE(allocator, nullptr);
    EXPECT_FALSE(VideoCodecInitializer::SetupCodec(config, streams, &codec, &allocator)) << type;
    EXPECT_EQ(allocator, nullptr) << type;
    config.codec_type = kVideoCodecGeneric;
    VideoCodecInitializer::SetupCodec(config, streams, &codec, &allocator);
  }
}

TEST(VideoCodecInitializer, MultiplexIsVp9WithTheInjectedAllocator) {
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecMultiplex;
  SimulcastStream low;
  low.width = 320;
  low.height = 180;
  low.numberOfTemporalLayers = 2;
  SimulcastStream high = low;
  high.width = 640;
  high.height = 360;
  high.numberOfTemporalLayers = 3;
  config.spatial_layers = {low, high};
  int factory_calls = 0;
  VideoCodec codec;
  std::unique_ptr<VideoBitrateAllocator> allocator;
  ASSERT_TRUE(VideoCodecInitializer::SetupCodec(config, {Stream(640, 360, 50000, 800000, 3)},
                                                &codec, &allocator,
                                                FakeSvcFactory(&factory_calls)));
  EXPECT_EQ(codec.codecType, kVideoCodecMultiplex);
  EXPECT_EQ(factory_calls, 1);
  auto* svc = dynamic_cast<FakeSvcAllocator*>(allocator.get());
  ASSERT_NE(svc, nullptr);
  EXPECT_EQ(svc->codec.codecType, kVideoCodecVP9);
  EXPECT_EQ(codec.VP9()->numberOfSpatialLayers, 2);
  EXPECT_EQ(codec.VP9()->numberOfTemporalLayers, 3);
  EXPECT_EQ(codec.spatialLayers[1].width, 640);
}

TEST(VideoCodecInitializer, OversizedListsAreCut) {
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecVP9;
  std::vector<VideoStream> streams;
  for (int i = 0; i < 6; ++i)
    streams.push_back(Stream(160 << (i % 3), 90 << (i % 3), 50000, 100000));
  config.spatial_layers.resize(7);
  for (size_t i = 0; i < config.spatial_layers.size(); ++i) {
    config.spatial_layers[i].width = static_cast<uint16_t>(100 + i);
    config.spatial_layers[i].numberOfTemporalLayers = static_cast<uint8_t>(1 + i % 3);
  }
  int factory_calls = 0;
  VideoCodec codec;
  std::unique_ptr<VideoBitrateAllocator> allocator;
  ASSERT_TRUE(VideoCodecInitializer::SetupCodec(config, streams, &codec, &allocator,
                                                FakeSvcFactory(&factory_calls)));
  EXPECT_EQ(codec.numberOfSimulcastStreams, kMaxSimulcastStreams);
  EXPECT_EQ(codec.maxBitrate, 400u);  // only the four kept streams count
  EXPECT_EQ(codec.VP9()->numberOfSpatialLayers, kMaxSpatialLayerCount);
  EXPECT_EQ(codec.spatialLayers[4].width, 104);
  EXPECT_EQ(codec.VP9()->numberOfTemporalLayers, 2);  // of the last kept layer
}

TEST(VideoCodecInitializer, Vp9WithoutLayerListGetsOneLayer) {
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecVP9;
  int factory_calls = 0;
  VideoCodec codec;
  std::unique_ptr<VideoBitrateAllocator> allocator;
  ASSERT_TRUE(VideoCodecInitializer::SetupCodec(config, {Stream(640, 360, 50000, 800000, 2)},
                                                &codec, &allocator,
                                                FakeSvcFactory(&factory_calls)));
  EXPECT_EQ(codec.VP9()->numberOfSpatialLayers, 1);
  EXPECT_EQ(codec.VP9()->numberOfTemporalLayers, 2);
  EXPECT_EQ(codec.spatialLayers[0].width, 640);
  EXPECT_EQ(codec.spatialLayers[0].minBitrate, codec.minBitrate);
  EXPECT_EQ(codec.spatialLayers[0].maxBitrate, codec.maxBitrate);
}

TEST(VideoCodecInitializer, NoStreams) {
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecVP8;
  const VideoCodec codec = VideoCodecInitializer::VideoEncoderConfigToVideoCodec(config, {});
  EXPECT_EQ(codec.numberOfSimulcastStreams, 0);
  EXPECT_FALSE(codec.active);
  EXPECT_EQ(codec.minBitrate, 30u);
  EXPECT_EQ(codec.maxBitrate, 30u);
}

}  // namespace
}  // namespace webrtc
