#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/alr_detector.h"

#include <cstdint>
#include <random>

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

TEST(AlrDetectorTest, IdleSendsAtOnceAreTheSendsOneByOne) {
  rtc::ScopedFakeClock clock;
  for (const char* trials :
       {static_cast<const char*>(nullptr), "WebRTC-ProbingScreenshareBwe/Disabled/"}) {
    ScopedFieldTrials scoped(trials);
    std::mt19937 random(7);
    const auto pick = [&random](int64_t low, int64_t high) {
      return std::uniform_int_distribution<int64_t>(low, high)(random);
    };
    int checked_changes = 0;
    for (int run = 0; run < 40; ++run) {
      AlrDetector detector;
      detector.SetEstimatedBitrate(static_cast<int>(pick(0, 30) * 100000));
      int64_t send_ms = 1000;
      for (int send = 0; send < 60; ++send) {
        send_ms += pick(1, 40);
        detector.OnBytesSent(static_cast<size_t>(pick(0, 3) * pick(0, 4000)), send_ms);
        if (pick(0, 20) == 0) detector.SetEstimatedBitrate(static_cast<int>(pick(0, 30) * 100000));
        for (const int64_t limit : {0, 1, 7, 199}) {
          // One by one: where the region first changes.
          AlrDetector one_by_one = detector;
          int64_t quiet = limit;
          for (int64_t k = 1; k <= limit; ++k) {
            const bool before = one_by_one.GetApplicationLimitedRegionStartTime().has_value();
            one_by_one.OnBytesSent(0, send_ms + 5 * k);
            if (one_by_one.GetApplicationLimitedRegionStartTime().has_value() != before) {
              quiet = k - 1;
              ++checked_changes;
              break;
            }
          }
          ASSERT_EQ(detector.IdleSendsWithoutChange(5, limit), quiet)
              << "run " << run << " send " << send << " limit " << limit;
          // Those quiet sends at once leave the detector where they would.
          AlrDetector at_once = detector;
          AlrDetector quiet_one_by_one = detector;
          for (int64_t k = 1; k <= quiet; ++k) quiet_one_by_one.OnBytesSent(0, send_ms + 5 * k);
          at_once.OnIdleSends(5, quiet);
          int64_t after_ms = send_ms + 5 * quiet;
          for (int i = 0; i < 40; ++i) {
            after_ms += 5;
            const size_t bytes = static_cast<size_t>(i % 7 == 0 ? 3000 : 0);
            quiet_one_by_one.OnBytesSent(bytes, after_ms);
            at_once.OnBytesSent(bytes, after_ms);
            ASSERT_EQ(quiet_one_by_one.GetApplicationLimitedRegionStartTime(),
                      at_once.GetApplicationLimitedRegionStartTime())
                << "run " << run << " send " << send << " quiet " << quiet << " then " << i;
          }
        }
      }
    }
    // Both ways in and out of the region were predicted.
    EXPECT_GT(checked_changes, 50) << (trials ? trials : "defaults");
  }
}

}  // namespace
}  // namespace webrtc
