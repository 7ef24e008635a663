#include "media_engine2/webrtc/rtc_base/experiments/alr_experiment.h"

#include <cstdint>

#include "gtest/gtest.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::RtcLogLines;
using qovix::testing::ScopedFieldTrials;

TEST(AlrExperimentTest, TrialTable) {
  const char* const kScreenshare = AlrExperimentSettings::kScreenshareProbingBweExperimentName;
  const char* const kStrict = AlrExperimentSettings::kStrictPacingAndProbingExperimentName;
  struct Case {
    const char* trials;
    const char* name;
    bool present;
    float pacing_factor = 0;
    int64_t queue_ms = 0;
    int usage = 0, start = 0, stop = 0, group = 0;
  };
  const Case cases[] = {
      // Screen-share probing is on without the trial, and any value but
      // "Disabled" gives the built-in settings.
      {"", kScreenshare, true, 1.0f, 2875, 80, 40, -60, 3},
      {"WebRTC-ProbingScreenshareBwe/2.0,100,50,60,30,1/", kScreenshare, true, 1.0f, 2875, 80, 40,
       -60, 3},
      {"WebRTC-ProbingScreenshareBwe/Disabled/", kScreenshare, false},
      {"WebRTC-ProbingScreenshareBwe/Disabled_Dogfood/", kScreenshare, false},
      {"", kStrict, false},
      {"WebRTC-StrictPacingAndProbing/1.5,1000,70,80,50,2_Dogfood/", kStrict, true, 1.5f, 1000, 70,
       80, 50, 2},
      {"WebRTC-StrictPacingAndProbing/1.5,1000,70,80/", kStrict, false},
      {"WebRTC-StrictPacingAndProbing/1.5,99999999999999999999999,70,80,50,2/", kStrict, false},
  };
  for (const Case& c : cases) {
    ScopedFieldTrials trials(c.trials);
    const absl::optional<AlrExperimentSettings> s =
        AlrExperimentSettings::CreateFromFieldTrial(c.name);
    ASSERT_EQ(s.has_value(), c.present) << c.trials;
    if (!s) continue;
    EXPECT_FLOAT_EQ(s->pacing_factor, c.pacing_factor) << c.trials;
    EXPECT_EQ(s->max_paced_queue_time, c.queue_ms) << c.trials;
    EXPECT_EQ(s->alr_bandwidth_usage_percent, c.usage) << c.trials;
    EXPECT_EQ(s->alr_start_budget_level_percent, c.start) << c.trials;
    EXPECT_EQ(s->alr_stop_budget_level_percent, c.stop) << c.trials;
    EXPECT_EQ(s->group_id, c.group) << c.trials;
  }
}

TEST(AlrExperimentTest, ParseFailureIsLogged) {
  ScopedFieldTrials trials("WebRTC-StrictPacingAndProbing/garbage/");
  RtcLogLines lines(rtc::LS_INFO);
  EXPECT_FALSE(AlrExperimentSettings::CreateFromFieldTrial(
      AlrExperimentSettings::kStrictPacingAndProbingExperimentName));
  EXPECT_TRUE(lines.contains("Failed to parse ALR experiment: WebRTC-StrictPacingAndProbing",
                             rtc::LS_INFO));
}

TEST(AlrExperimentTest, MaxOneFieldTrialEnabledOnlyFailsWithBothValues) {
  const struct {
    const char* trials;
    bool expected;
  } cases[] = {
      {"", true},
      {"WebRTC-ProbingScreenshareBwe/Disabled/", true},
      {"WebRTC-StrictPacingAndProbing/x/", true},
      {"WebRTC-ProbingScreenshareBwe/Disabled/WebRTC-StrictPacingAndProbing/x/", false},
  };
  for (const auto& c : cases) {
    ScopedFieldTrials trials(c.trials);
    EXPECT_EQ(AlrExperimentSettings::MaxOneFieldTrialEnabled(), c.expected) << c.trials;
  }
}

}  // namespace
}  // namespace webrtc
