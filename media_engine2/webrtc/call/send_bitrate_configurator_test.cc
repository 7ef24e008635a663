#include "media_engine2/webrtc/call/send_bitrate_configurator.h"

#include "gtest/gtest.h"

namespace webrtc {
namespace {

BitrateConstraints Limits(int min, int start, int max) {
  BitrateConstraints c;
  c.min_bitrate_bps = min;
  c.start_bitrate_bps = start;
  c.max_bitrate_bps = max;
  return c;
}

void ExpectLimits(const absl::optional<BitrateConstraints>& got, int min, int start, int max) {
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->min_bitrate_bps, min);
  EXPECT_EQ(got->start_bitrate_bps, start);
  EXPECT_EQ(got->max_bitrate_bps, max);
}

TEST(SendBitrateConfiguratorTest, SdpReplacesTheBaseAndRepeatsChangeNothing) {
  SendBitrateConfigurator configurator(Limits(30000, 300000, 2000000));
  EXPECT_FALSE(configurator.UpdateWithSdpParameters(Limits(30000, 300000, 2000000)));
  // A new maximum alone keeps the estimator's start.
  ExpectLimits(configurator.UpdateWithSdpParameters(Limits(30000, 300000, 1000000)), 30000, -1,
               1000000);
  EXPECT_EQ(configurator.GetConfig().start_bitrate_bps, 300000);
  ExpectLimits(configurator.UpdateWithSdpParameters(Limits(30000, 500000, 1000000)), 30000, 500000,
               1000000);
  EXPECT_FALSE(configurator.UpdateWithSdpParameters(Limits(30000, -1, 1000000)));
}

TEST(SendBitrateConfiguratorTest, ClientPreferencesNarrowTheLimits) {
  SendBitrateConfigurator configurator(Limits(30000, 300000, -1));
  BitrateSettings prefs;
  prefs.max_bitrate_bps = 500000;
  ExpectLimits(configurator.UpdateWithClientPreferences(prefs), 30000, -1, 500000);
  prefs.max_bitrate_bps = 0;  // none: the base (no limit) applies again
  ExpectLimits(configurator.UpdateWithClientPreferences(prefs), 30000, -1, -1);
  prefs.max_bitrate_bps = 500000;
  prefs.min_bitrate_bps = 800000;  // above the maximum: gives way to it
  ExpectLimits(configurator.UpdateWithClientPreferences(prefs), 500000, -1, 500000);
  prefs.min_bitrate_bps.reset();
  configurator.UpdateWithClientPreferences(prefs);
  // A present start is always new, even when equal to the current one.
  prefs.start_bitrate_bps = 300000;
  ExpectLimits(configurator.UpdateWithClientPreferences(prefs), 30000, 300000, 500000);
  ExpectLimits(configurator.UpdateWithClientPreferences(prefs), 30000, 300000, 500000);
}

TEST(SendBitrateConfiguratorTest, NewStartsAreClampedToTheLimits) {
  const struct {
    int start;
    int expected;
  } cases[] = {{20000, 30000}, {3000000, 2000000}, {400000, 400000}};
  for (const auto& c : cases) {
    SendBitrateConfigurator configurator(Limits(30000, 300000, 2000000));
    BitrateSettings prefs;
    prefs.start_bitrate_bps = c.start;
    ExpectLimits(configurator.UpdateWithClientPreferences(prefs), 30000, c.expected, 2000000);
    EXPECT_EQ(configurator.GetConfig().start_bitrate_bps, c.expected);
  }
}

}  // namespace
}  // namespace webrtc
