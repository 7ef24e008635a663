// Simulcast and default bitrate allocation, temporal layer shares, field
// trials and the simulcast stream checks.
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/utility/default_video_bitrate_allocator.h"
#include "media_engine2/webrtc/modules/video_coding/utility/simulcast_rate_allocator.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"
#include "testing/field_trials/scoped_field_trials.h"

namespace webrtc {
namespace {

using ScopedTrials = qovix::testing::ScopedFieldTrials;

VideoCodec ThreeStreams() {
  VideoCodec codec;
  codec.codecType = kVideoCodecVP8;
  codec.numberOfSimulcastStreams = 3;
  const uint32_t mins[] = {50, 150, 600};
  const uint32_t targets[] = {150, 500, 1200};
  const uint32_t maxes[] = {200, 700, 2500};
  for (int i = 0; i < 3; ++i) {
    SimulcastStream& s = codec.simulcastStream[i];
    s.minBitrate = mins[i];
    s.targetBitrate = targets[i];
    s.maxBitrate = maxes[i];
    s.numberOfTemporalLayers = 1;
    s.active = true;
    s.width = static_cast<uint16_t>(320 << i);
    s.height = static_cast<uint16_t>(180 << i);
  }
  codec.width = 1280;
  codec.height = 720;
  return codec;
}

std::vector<uint32_t> StreamKbps(const VideoBitrateAllocation& a) {
  std::vector<uint32_t> out;
  for (size_t s = 0; s < 3; ++s) out.push_back(a.SpatialLayerSum(s) / 1000);
  return out;
}

TEST(SimulcastRateAllocatorTest, StreamsAndHysteresis) {
  VideoCodec codec = ThreeStreams();
  codec.mode = kScreensharing;  // hysteresis 1.35 by default
  codec.simulcastStream[0].numberOfTemporalLayers = 1;
  SimulcastRateAllocator allocator(codec);
  EXPECT_DOUBLE_EQ(allocator.hysteresis_factor(), 1.35);
  // 150 + 500, then stream 1 is topped up to its maximum; stream 2 stays off.
  EXPECT_EQ(StreamKbps(allocator.GetAllocation(1'000'000, 30)),
            (std::vector<uint32_t>{150, 700, 0}));
  // Stream 2 was off: it needs min(1200, 600 x 1.35) = 810 to come back.
  EXPECT_EQ(StreamKbps(allocator.GetAllocation(150'000 + 500'000 + 800'000, 30))[2], 0u);
  EXPECT_EQ(StreamKbps(allocator.GetAllocation(150'000 + 500'000 + 810'000, 30))[2], 810u);
  // Once on, its minimum is enough.
  EXPECT_EQ(StreamKbps(allocator.GetAllocation(150'000 + 500'000 + 600'000, 30))[2], 600u);
}

TEST(SimulcastRateAllocatorTest, SingleStreamAndZeroTotal) {
  VideoCodec codec = ThreeStreams();
  codec.numberOfSimulcastStreams = 1;
  SimulcastRateAllocator allocator(codec);
  EXPECT_EQ(allocator.GetAllocation(0, 30).SpatialLayerSum(0), 50'000u);

  VideoCodec plain;
  plain.codecType = kVideoCodecH264;
  plain.minBitrate = 30;
  plain.maxBitrate = 500;
  SimulcastRateAllocator single(plain);
  EXPECT_EQ(single.GetAllocation(10'000, 30).SpatialLayerSum(0), 30'000u);
  EXPECT_EQ(single.GetAllocation(900'000, 30).SpatialLayerSum(0), 500'000u);
  plain.active = false;
  EXPECT_EQ(SimulcastRateAllocator(plain).GetAllocation(900'000, 30).Sum(), 0u);
}

TEST(SimulcastRateAllocatorTest, TemporalLayersTable) {
  struct Case {
    const char* trials;
    VideoCodecMode mode;
    uint8_t layers;
    uint32_t kbps;
    std::vector<int64_t> expected;  // per layer kbps, -1 = unset
  };
  const Case cases[] = {
      {nullptr, kRealtimeVideo, 3, 1000, {400, 200, 400, -1}},
      {"WebRTC-UseShortVP8TL3Pattern/Enabled/", kRealtimeVideo, 3, 1000, {600, 200, 200, -1}},
      {nullptr, kRealtimeVideo, 4, 1, {-1, -1, 1, -1}},
      {nullptr, kRealtimeVideo, 2, 1000, {600, 400, -1, -1}},
      {nullptr, kScreensharing, 2, 1500, {200, 800, -1, -1}},
      {nullptr, kScreensharing, 2, 150, {150, -1, -1, -1}},
      {nullptr, kRealtimeVideo, 9, 1000, {250, 150, 200, 400}},  // clamped to 4 layers
      {nullptr, kRealtimeVideo, 0, 1000, {1000, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    ScopedTrials trials(c.trials);
    VideoCodec codec;
    codec.codecType = kVideoCodecVP8;
    codec.mode = c.mode;
    *codec.VP8() = DefaultVp8Settings();
    codec.VP8()->numberOfTemporalLayers = c.layers;
    SimulcastRateAllocator allocator(codec);
    const VideoBitrateAllocation a = allocator.GetAllocation(c.kbps * 1000, 30);
    for (size_t t = 0; t < 4; ++t) {
      const int64_t got =
          a.HasLayerBitrate(0, t) ? static_cast<int64_t>(a.LayerBitrate(0, t) / 1000) : -1;
      EXPECT_EQ(got, c.expected[t]) << c.layers << " layers at " << c.kbps << ", layer " << t;
    }
  }
}

TEST(SimulcastRateAllocatorTest, HysteresisTrials) {
  VideoCodec codec = ThreeStreams();
  EXPECT_DOUBLE_EQ(SimulcastRateAllocator(codec).hysteresis_factor(), 1.0);
  {
    ScopedTrials trials("WebRTC-SimulcastUpswitchHysteresisPercent/20/");
    EXPECT_DOUBLE_EQ(SimulcastRateAllocator(codec).hysteresis_factor(), 1.2);
  }
  {
    ScopedTrials trials("WebRTC-SimulcastUpswitchHysteresisPercent/-5/");
    EXPECT_DOUBLE_EQ(SimulcastRateAllocator(codec).hysteresis_factor(), 1.0);
  }
  codec.mode = kScreensharing;
  ScopedTrials trials("WebRTC-SimulcastScreenshareUpswitchHysteresisPercent/50/");
  EXPECT_DOUBLE_EQ(SimulcastRateAllocator(codec).hysteresis_factor(), 1.5);
}

TEST(FieldTrialTest, IsEnabledTable) {
  const struct {
    const char* trials;
    bool enabled;
  } cases[] = {
      {"WebRTC-X/Enabled/", true},   {"WebRTC-X/Enabled-10,20/", true},
      {"WebRTC-X/Disabled/", false}, {"WebRTC-X/NotEnabled/", false},
      {"WebRTC-Y/Enabled/", false},  {nullptr, false},
  };
  for (const auto& c : cases) {
    ScopedTrials trials(c.trials);
    EXPECT_EQ(field_trial::IsEnabled("WebRTC-X"), c.enabled) << (c.trials ? c.trials : "null");
  }
}

TEST(SimulcastChecksTest, StreamsResolutionsAndLayers) {
  VideoCodec codec = ThreeStreams();
  EXPECT_EQ(NumberOfSimulcastStreams(codec), 3);
  EXPECT_TRUE(ValidSimulcastResolutions(codec, 3));
  EXPECT_TRUE(ValidSimulcastTemporalLayers(codec, 3));
  VideoCodec no_rates = codec;
  for (auto& s : no_rates.simulcastStream) s.maxBitrate = 0;
  EXPECT_EQ(NumberOfSimulcastStreams(no_rates), 1);
  VideoCodec aspect = codec;
  aspect.simulcastStream[0].height = 200;
  EXPECT_FALSE(ValidSimulcastResolutions(aspect, 3));
  VideoCodec not_double = codec;
  not_double.simulcastStream[0].width = 400;
  not_double.simulcastStream[0].height = 225;
  EXPECT_FALSE(ValidSimulcastResolutions(not_double, 3));
  VideoCodec layers = codec;
  layers.simulcastStream[2].numberOfTemporalLayers = 2;
  EXPECT_FALSE(ValidSimulcastTemporalLayers(layers, 3));
}

TEST(DefaultVideoBitrateAllocatorTest, SharesTable) {
  VideoCodec codec;
  codec.minBitrate = 100;
  codec.numberOfSimulcastStreams = 3;
  DefaultVideoBitrateAllocator allocator(codec);
  VideoBitrateAllocation a = allocator.GetAllocation(600'000, 30);
  EXPECT_EQ(a.LayerBitrate(0, 0), 85714u);
  EXPECT_EQ(a.LayerBitrate(1, 0), 171428u);
  EXPECT_EQ(a.LayerBitrate(2, 0), 342857u);
  EXPECT_EQ(allocator.GetAllocation(0, 30).Sum(), 0u);

  codec.minBitrate = 1000;
  codec.numberOfSimulcastStreams = 1;
  EXPECT_EQ(DefaultVideoBitrateAllocator(codec).GetAllocation(600'000, 30).LayerBitrate(0, 0),
            1'000'000u);
  codec.maxBitrate = 1200;
  codec.minBitrate = 0;
  EXPECT_EQ(DefaultVideoBitrateAllocator(codec).GetAllocation(5'000'000, 30).LayerBitrate(0, 0),
            1'200'000u);
  codec.active = false;
  EXPECT_EQ(DefaultVideoBitrateAllocator(codec).GetAllocation(5'000'000, 30).Sum(), 0u);
}

}  // namespace
}  // namespace webrtc
