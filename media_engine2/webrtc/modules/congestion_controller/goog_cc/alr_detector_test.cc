#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/alr_detector.h"

#include "gtest/gtest.h"
#include "media_engine2/webrtc/logging/rtc_event_log/bwe_log_events.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/media_engine_fakes/fake_event_log.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::FakeRtcEventLog;
using qovix::testing::RtcLogLines;
using qovix::testing::ScopedFieldTrials;

TEST(AlrDetectorTest, SettingsFromTheTrials) {
  const struct {
    const char* trials;
    int usage, start, stop;
    bool error_logged;
  } cases[] = {
      {nullptr, 80, 40, -60, false},  // screen-share settings on by default
      {"WebRTC-ProbingScreenshareBwe/Disabled/", 65, 80, 50, false},
      // Both have a value (logged); screen-share gives nothing, so strict applies.
      {"WebRTC-ProbingScreenshareBwe/Disabled/WebRTC-StrictPacingAndProbing/1.1,875,85,20,-20,1/",
       85, 20, -20, true},
      // Both set: the screen-share settings, looked up first, win.
      {"WebRTC-ProbingScreenshareBwe/Enabled/WebRTC-StrictPacingAndProbing/1.1,875,85,20,-20,1/",
       80, 40, -60, true},
  };
  for (const auto& c : cases) {
    ScopedFieldTrials trials(c.trials);
    RtcLogLines lines(rtc::LS_ERROR);
    AlrDetector detector;
    EXPECT_EQ(detector.bandwidth_usage_percent(), c.usage) << c.trials;
    EXPECT_EQ(detector.alr_start_budget_level_percent(), c.start) << c.trials;
    EXPECT_EQ(detector.alr_stop_budget_level_percent(), c.stop) << c.trials;
    EXPECT_EQ(lines.contains("Both ALR field trials"), c.error_logged) << c.trials;
  }
}

TEST(AlrDetectorTest, EntersAfterSilenceAtTheClockTimeAndLeavesUnderLoad) {
  rtc::ScopedFakeClock clock;
  FakeRtcEventLog log;
  AlrDetector detector(&log);
  detector.SetEstimatedBitrate(1000000);  // 80 %: 800 kbps, window 50000 bytes
  int64_t send_ms = 1000;
  detector.OnBytesSent(1200, send_ms);  // the first send only starts the clock
  EXPECT_FALSE(detector.GetApplicationLimitedRegionStartTime());

  clock.AdvanceMs(2000);
  send_ms += 2000;
  detector.OnBytesSent(0, send_ms);
  ASSERT_TRUE(detector.GetApplicationLimitedRegionStartTime());
  // The process clock at detection, not the send time.
  EXPECT_EQ(*detector.GetApplicationLimitedRegionStartTime(), rtc::ClockNowMillis());
  ASSERT_EQ(log.CountOf(LogEventKind::kAlrState), 1);

  // Sending at twice the estimate drains the budget into debt below -60 %.
  for (int i = 0; i < 200 && detector.GetApplicationLimitedRegionStartTime(); ++i) {
    send_ms += 10;
    detector.OnBytesSent(2000, send_ms);  // 1.6 Mbps
  }
  EXPECT_FALSE(detector.GetApplicationLimitedRegionStartTime());
  auto events = log.EventsOfKind(LogEventKind::kAlrState);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(static_cast<const LogEventAlrState&>(*events[0]).in_alr);
  EXPECT_FALSE(static_cast<const LogEventAlrState&>(*events[1]).in_alr);
}

TEST(AlrDetectorTest, SendingNearTheEstimateStaysOutAndTinyEstimatesTruncate) {
  AlrDetector detector;
  detector.SetEstimatedBitrate(1000000);
  int64_t send_ms = 0;
  for (int i = 0; i < 500; ++i) {
    detector.OnBytesSent(1000, send_ms);  // 800 kbps: exactly the fill rate
    send_ms += 10;
  }
  EXPECT_FALSE(detector.GetApplicationLimitedRegionStartTime());

  AlrDetector tiny;
  tiny.SetEstimatedBitrate(999);  // 0 kbps: the budget never fills
  tiny.OnBytesSent(0, 0);
  tiny.OnBytesSent(0, 10000);
  EXPECT_FALSE(tiny.GetApplicationLimitedRegionStartTime());
}

}  // namespace
}  // namespace webrtc
