#include "media_engine2/webrtc/modules/video_coding/codecs/vp9/svc_rate_allocator.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "media_engine2/webrtc/modules/video_coding/codecs/vp9/svc_config.h"

namespace webrtc {
namespace {

VideoCodec Vp9Codec(size_t width, size_t height, size_t spatial, size_t temporal, bool screen) {
  VideoCodec codec;
  codec.codecType = kVideoCodecVP9;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.mode = screen ? kScreensharing : kRealtimeVideo;
  *codec.VP9() = DefaultVp9Settings();
  const std::vector<SimulcastStream> layers =
      GetSvcConfig(width, height, 30.0f, spatial, temporal, screen);
  for (size_t i = 0; i < layers.size(); ++i) codec.spatialLayers[i] = layers[i];
  codec.VP9()->numberOfSpatialLayers = static_cast<uint8_t>(layers.size());
  codec.VP9()->numberOfTemporalLayers = static_cast<uint8_t>(screen ? 1 : temporal);
  return codec;
}

TEST(SvcConfigTest, VideoLayersHalveDownToTheMinimumSize) {
  const std::vector<SimulcastStream> layers = GetSvcConfig(640, 360, 30.0f, 3, 3, false);
  ASSERT_EQ(layers.size(), 2u);  // 320x180 is the smallest layer
  EXPECT_EQ(layers[0].width, 320);
  EXPECT_EQ(layers[0].height, 180);
  EXPECT_EQ(layers[1].width, 640);
  EXPECT_EQ(layers[1].height, 360);
  EXPECT_EQ(layers[0].minBitrate, 49u);
  EXPECT_EQ(layers[0].maxBitrate, 142u);
  EXPECT_EQ(layers[0].targetBitrate, 95u);
  EXPECT_EQ(layers[1].minBitrate, 193u);
  EXPECT_EQ(layers[1].maxBitrate, 418u);
  EXPECT_EQ(layers[1].targetBitrate, 299u);  // 193 x 1.55, not (193 + 418) / 2
  for (const SimulcastStream& layer : layers) {
    EXPECT_EQ(layer.numberOfTemporalLayers, 3);
    EXPECT_FLOAT_EQ(layer.maxFramerate, 30.0f);
  }
  // A small input still gives one layer, with the minimum floor.
  const std::vector<SimulcastStream> small = GetSvcConfig(160, 90, 15.0f, 3, 1, false);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].minBitrate, 30u);
  EXPECT_EQ(small[0].width, 160);
}

TEST(SvcConfigTest, ScreenSharingGivesTwoSlowFullSizeLayers) {
  struct Case {
    float max_fps;
    float expected_fps;
  };
  for (const Case& c : {Case{30.0f, 5.0f}, Case{3.0f, 3.0f}}) {
    const std::vector<SimulcastStream> layers = GetSvcConfig(1280, 720, c.max_fps, 3, 3, true);
    ASSERT_EQ(layers.size(), 2u);
    for (size_t i = 0; i < layers.size(); ++i) {
      EXPECT_EQ(layers[i].width, 1280);
      EXPECT_EQ(layers[i].height, 720);
      EXPECT_FLOAT_EQ(layers[i].maxFramerate, c.expected_fps);
      EXPECT_EQ(layers[i].numberOfTemporalLayers, 1);
      EXPECT_EQ(layers[i].minBitrate, 30u);
      EXPECT_EQ(layers[i].targetBitrate, layers[i].maxBitrate);
    }
    EXPECT_EQ(layers[0].maxBitrate, 200u);
    EXPECT_EQ(layers[1].maxBitrate, 500u);
  }
}

TEST(SvcRateAllocatorTest, SplitGrowsByTheFactorAndKeepsTheSum) {
  const std::vector<uint32_t> three = SvcRateAllocator::SplitBitrate(3, 1000000, 0.55f);
  EXPECT_EQ(three, (std::vector<uint32_t>{163292, 296896, 539812}));
  const std::vector<uint32_t> one = SvcRateAllocator::SplitBitrate(1, 12345, 0.55f);
  EXPECT_EQ(one, (std::vector<uint32_t>{12345}));
  for (uint32_t total : {0u, 1u, 7u, 999999u, 4000000000u}) {
    const std::vector<uint32_t> parts = SvcRateAllocator::SplitBitrate(4, total, 0.55f);
    EXPECT_EQ(std::accumulate(parts.begin(), parts.end(), uint64_t{0}), total);
    for (size_t i = 1; i < parts.size(); ++i) EXPECT_LE(parts[i - 1], parts[i]);
  }
}

TEST(SvcRateAllocatorTest, RealTimeAllocationTable) {
  struct Case {
    const char* name;
    size_t temporal;
    uint32_t total;
    // Expected (spatial, temporal) rates; 0 = layer not set.
    uint32_t s0[3];
    uint32_t s1[3];
  };
  const Case cases[] = {
      // 177419 over layer 0's maximum of 142000: the excess moves up.
      {"both layers, excess carried", 1, 500000, {142000, 0, 0}, {358000, 0, 0}},
      // Layer 1 would get 129033 < 193000: one layer takes everything.
      {"top layer dropped", 1, 200000, {200000, 0, 0}, {0, 0, 0}},
      // A single remaining layer keeps the rate even below its minimum.
      {"below every minimum", 1, 10000, {10000, 0, 0}, {0, 0, 0}},
      // Two temporal layers: base gets the larger part.
      {"two temporal", 2, 200000, {129033, 70967, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SvcRateAllocator allocator(Vp9Codec(640, 360, 2, c.temporal, false));
    ASSERT_EQ(allocator.Init(), 0);
    const VideoBitrateAllocation a = allocator.GetAllocation(c.total, 30);
    for (size_t t = 0; t < 3; ++t) {
      EXPECT_EQ(a.LayerBitrate(0, t), c.s0[t]) << "t" << t;
      EXPECT_EQ(a.LayerBitrate(1, t), c.s1[t]) << "t" << t;
    }
    EXPECT_EQ(a.HasLayerBitrate(1, 0), c.s1[0] != 0);
  }

  // Three temporal layers: base largest, the top layer more than the middle.
  SvcRateAllocator allocator(Vp9Codec(640, 360, 2, 3, false));
  const VideoBitrateAllocation a = allocator.GetAllocation(1000000, 30);
  EXPECT_EQ(a.SpatialLayerSum(0), 142000u);  // both layers capped at their maxima
  EXPECT_EQ(a.SpatialLayerSum(1), 418000u);
  for (size_t s = 0; s < 2; ++s) {
    const std::vector<uint32_t> parts =
        SvcRateAllocator::SplitBitrate(3, a.SpatialLayerSum(s), 0.55f);
    EXPECT_EQ(a.LayerBitrate(s, 0), parts[2]);
    EXPECT_EQ(a.LayerBitrate(s, 1), parts[0]);
    EXPECT_EQ(a.LayerBitrate(s, 2), parts[1]);
    EXPECT_GT(a.LayerBitrate(s, 2), a.LayerBitrate(s, 1));
  }
}

TEST(SvcRateAllocatorTest, ScreenLayersFillOneAfterAnother) {
  struct Case {
    uint32_t total;
    uint32_t s0;
    uint32_t s1;
  };
  // Layer maxima 200 and 500 kbps, minimum 30 kbps each.
  const Case cases[] = {{20000, 0, 0},
                        {150000, 150000, 0},
                        {220000, 200000, 0},
                        {300000, 200000, 100000},
                        {2000000, 200000, 500000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    SvcRateAllocator allocator(Vp9Codec(1280, 720, 2, 1, true));
    ASSERT_EQ(allocator.Init(), 0);
    const VideoBitrateAllocation a = allocator.GetAllocation(c.total, 5);
    EXPECT_EQ(a.LayerBitrate(0, 0), c.s0);
    EXPECT_EQ(a.LayerBitrate(1, 0), c.s1);
    EXPECT_EQ(a.Sum(), c.s0 + c.s1);
  }
}

TEST(SvcRateAllocatorTest, CodecMaximumCapsAndMissingThresholdsGoToTheBase) {
  VideoCodec capped = Vp9Codec(640, 360, 2, 1, false);
  capped.maxBitrate = 300;  // kbps
  SvcRateAllocator capped_allocator(capped);
  EXPECT_EQ(capped_allocator.GetAllocation(5000000, 30).Sum(), 300000u);

  for (bool screen : {false, true}) {
    VideoCodec codec = Vp9Codec(640, 360, 2, 1, screen);
    codec.spatialLayers[0].targetBitrate = 0;
    SvcRateAllocator allocator(codec);
    const VideoBitrateAllocation a = allocator.GetAllocation(777000, 30);
    EXPECT_EQ(a.LayerBitrate(0, 0), 777000u);
    EXPECT_EQ(a.Sum(), 777000u);
  }
}

TEST(SvcRateAllocatorTest, ImpossibleLayerCountsAreRefusedNotFatal) {
  VideoCodec no_spatial = Vp9Codec(640, 360, 2, 1, false);
  no_spatial.VP9()->numberOfSpatialLayers = 0;
  VideoCodec no_temporal = Vp9Codec(640, 360, 2, 1, false);
  no_temporal.VP9()->numberOfTemporalLayers = 0;
  VideoCodec four_temporal = Vp9Codec(640, 360, 2, 1, false);
  four_temporal.VP9()->numberOfTemporalLayers = 4;
  VideoCodec screen_temporal = Vp9Codec(1280, 720, 2, 1, true);
  screen_temporal.VP9()->numberOfTemporalLayers = 2;
  for (const VideoCodec& codec : {no_spatial, no_temporal, four_temporal, screen_temporal}) {
    SvcRateAllocator allocator(codec);
    EXPECT_EQ(allocator.Init(), -1);
    EXPECT_EQ(allocator.GetAllocation(1000000, 30).Sum(), 0u);
  }
}

}  // namespace
}  // namespace webrtc
