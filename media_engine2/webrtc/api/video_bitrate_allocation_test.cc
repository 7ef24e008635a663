#include "media_engine2/webrtc/api/video_bitrate_allocation.h"

#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

class VideoBitrateAllocationDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(VideoBitrateAllocationTest, SumNeverExceedsUint32) {
  VideoBitrateAllocation allocation;
  EXPECT_EQ(allocation.Sum(), 0u);
  EXPECT_FALSE(allocation.HasLayerBitrate(0, 0));
  EXPECT_EQ(allocation.LayerBitrate(4, 3), 0u);
  EXPECT_TRUE(allocation.SetLayerBitrate(0, 0, 4294967295u));
  EXPECT_FALSE(allocation.SetLayerBitrate(0, 1, 1));
  EXPECT_EQ(allocation.Sum(), 4294967295u);
  EXPECT_FALSE(allocation.HasLayerBitrate(0, 1));
  EXPECT_TRUE(allocation.SetLayerBitrate(0, 0, 1000));
  EXPECT_EQ(allocation.Sum(), 1000u);
  EXPECT_TRUE(allocation.SetLayerBitrate(0, 1, 500));
  EXPECT_TRUE(allocation.SetLayerBitrate(1, 0, 300));
  EXPECT_EQ(allocation.SpatialLayerSum(0), 1500u);
  EXPECT_EQ(allocation.Sum(), 1800u);
  EXPECT_TRUE(allocation.SetLayerBitrate(1, 0, 0));  // set, at zero
  EXPECT_TRUE(allocation.HasLayerBitrate(1, 0));
  EXPECT_EQ(allocation.Sum(), 1500u);
}

TEST(VideoBitrateAllocationTest, SplitBySpatialLayer) {
  VideoBitrateAllocation allocation;
  allocation.SetLayerBitrate(1, 0, 300000);
  allocation.SetLayerBitrate(1, 2, 200000);
  const std::vector<absl::optional<VideoBitrateAllocation>> layers =
      allocation.SplitBySpatialLayer();
  ASSERT_EQ(layers.size(), kMaxSpatialLayers);
  for (size_t s : {0u, 2u, 3u, 4u}) EXPECT_FALSE(layers[s]) << s;
  ASSERT_TRUE(layers[1]);
  EXPECT_EQ(layers[1]->LayerBitrate(0, 0), 300000u);
  EXPECT_EQ(layers[1]->LayerBitrate(0, 2), 200000u);
  EXPECT_FALSE(layers[1]->HasLayerBitrate(0, 1));
  EXPECT_FALSE(layers[1]->HasLayerBitrate(1, 0));
  EXPECT_EQ(layers[1]->Sum(), 500000u);
}

TEST(VideoBitrateAllocationTest, EqualityLooksOnlyAtSetLayers) {
  VideoBitrateAllocation a;
  VideoBitrateAllocation b;
  a.SetLayerBitrate(2, 1, 100);
  EXPECT_NE(a, b);
  b.SetLayerBitrate(2, 1, 100);
  EXPECT_EQ(a, b);
  b.SetLayerBitrate(2, 1, 101);
  EXPECT_NE(a, b);
  b.SetLayerBitrate(2, 1, 100);
  b.SetLayerBitrate(0, 0, 0);
  EXPECT_NE(a, b);  // set at zero differs from not set
}

TEST_F(VideoBitrateAllocationDeathTest, LayerIndexesBeyondTheLimitsAreFatal) {
  VideoBitrateAllocation allocation;
  EXPECT_DEATH(allocation.LayerBitrate(5, 0), "spatial_index < kMaxSpatialLayers \\(5 vs\\. 5\\)");
  EXPECT_DEATH(allocation.SetLayerBitrate(0, 4, 1),
               "temporal_index < kMaxTemporalStreams \\(4 vs\\. 4\\)");
}

}  // namespace
}  // namespace webrtc
