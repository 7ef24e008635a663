#include "media_engine2/qovix/call/receive_time_calculator.h"

#include "gtest/gtest.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

TEST(ReceiveTimeCalculatorTest, CreationFromTheTrial) {
  {
    qovix::testing::ScopedFieldTrials trials("WebRTC-BweReceiveTimeCorrection/Enabled,-100,300/");
    auto calculator = ReceiveTimeCalculator::CreateFromFieldTrial();
    ASSERT_TRUE(calculator);
    EXPECT_EQ(calculator->min_delta_us(), -100000);
    EXPECT_EQ(calculator->max_delta_diff_us(), 300000);
  }
  for (const char* trials :
       {"WebRTC-BweReceiveTimeCorrection/Enabled/", "WebRTC-BweReceiveTimeCorrection/Enabled,5/"}) {
    qovix::testing::ScopedFieldTrials scoped(trials);
    qovix::testing::RtcLogLines log;
    EXPECT_FALSE(ReceiveTimeCalculator::CreateFromFieldTrial()) << trials;
    EXPECT_TRUE(log.contains("Invalid number of parameters provided.", rtc::LS_WARNING));
  }
  for (const char* trials : {"", "WebRTC-BweReceiveTimeCorrection/Disabled,1,2/"}) {
    qovix::testing::ScopedFieldTrials scoped(trials);
    EXPECT_FALSE(ReceiveTimeCalculator::CreateFromFieldTrial()) << trials;
  }
}

TEST(ReceiveTimeCalculatorTest, OffsetIsLearnedAndRelearnedOnJumps) {
  ReceiveTimeCalculator calculator(-100000, 300000);
  // The first packet lands exactly on the clock.
  EXPECT_EQ(calculator.ReconcileReceiveTimes(1000, 5000000), 5000000);
  // Equal steps keep the first offset.
  EXPECT_EQ(calculator.ReconcileReceiveTimes(21000, 5020000), 5020000);
  // A small drift stays within the allowed difference: the packet step counts.
  EXPECT_EQ(calculator.ReconcileReceiveTimes(141000, 5040000), 5140000);
  qovix::testing::RtcLogLines log;
  // Backwards by more than the minimum step: offset reset to the clock.
  EXPECT_EQ(calculator.ReconcileReceiveTimes(0, 5060000), 5060000);
  EXPECT_TRUE(log.contains("Received a clock jump of ", rtc::LS_WARNING));
  // Forward jump far beyond the clock's step: reset too.
  EXPECT_EQ(calculator.ReconcileReceiveTimes(10000000, 5080000), 5080000);
  EXPECT_EQ(calculator.ReconcileReceiveTimes(10020000, 5100000), 5100000);
}

}  // namespace
}  // namespace webrtc
