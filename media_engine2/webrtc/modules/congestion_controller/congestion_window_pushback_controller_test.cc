#include "media_engine2/webrtc/modules/congestion_controller/congestion_window_pushback_controller.h"

#include <gtest/gtest.h>

#include "testing/field_trials/scoped_field_trials.h"

namespace webrtc {
namespace {

TEST(CongestionWindowPushbackTest, RatioFollowsTheWindowFill) {
  CongestionWindowPushbackController pushback;
  // Without a window (or with a window of 0) nothing is pushed back.
  pushback.UpdateOutstandingData(20000);
  EXPECT_EQ(pushback.UpdateTargetBitrate(1000000), 1000000u);
  pushback.SetDataWindow(0);
  EXPECT_EQ(pushback.UpdateTargetBitrate(1000000), 1000000u);

  pushback.SetDataWindow(10000);
  EXPECT_EQ(pushback.UpdateTargetBitrate(1000000), 900000u);  // fill 2.0
  EXPECT_EQ(pushback.UpdateTargetBitrate(1000000), 810000u);
  pushback.UpdateOutstandingData(12000);  // fill 1.2
  EXPECT_NEAR(pushback.UpdateTargetBitrate(1000000), 769500, 1);
  pushback.UpdateOutstandingData(5000);  // fill 0.5: recover 5 %
  EXPECT_NEAR(pushback.UpdateTargetBitrate(1000000), 807975, 1);
  pushback.UpdateOutstandingData(500);  // fill 0.05: back to 1.0
  EXPECT_EQ(pushback.UpdateTargetBitrate(1000000), 1000000u);
}

TEST(CongestionWindowPushbackTest, FloorKeepsLowTargets) {
  CongestionWindowPushbackController pushback;
  pushback.SetDataWindow(10000);
  pushback.UpdateOutstandingData(20000);
  EXPECT_EQ(pushback.UpdateTargetBitrate(20000), 20000u);  // ratio 0.9: under the floor
  EXPECT_EQ(pushback.UpdateTargetBitrate(40000), 32400u);  // ratio 0.81
  EXPECT_EQ(pushback.UpdateTargetBitrate(40000), 30000u);  // ratio 0.729: 29,160
}

TEST(CongestionWindowPushbackTest, FloorFromTrial) {
  struct Case {
    const char* trial;
    uint32_t floor;
  } cases[] = {{nullptr, 30000},
               {"WebRTC-CongestionWindowPushback/Enabled-50000/", 50000},
               {"WebRTC-CongestionWindowPushback/Enabled/", 30000}};
  for (const Case& c : cases) {
    qovix::testing::ScopedFieldTrials trials(c.trial);
    EXPECT_EQ(CongestionWindowPushbackController().min_pushback_target_bitrate_bps(), c.floor);
  }
}

}  // namespace
}  // namespace webrtc
