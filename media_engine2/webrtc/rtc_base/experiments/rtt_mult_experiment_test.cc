#include "media_engine2/webrtc/rtc_base/experiments/rtt_mult_experiment.h"

#include "gtest/gtest.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::RtcLogLines;
using qovix::testing::ScopedFieldTrials;

TEST(RttMultExperimentTest, ValueIsClampedOrZero) {
  const struct {
    const char* trials;
    bool enabled;
    float value;
    const char* warning;
  } cases[] = {
      {"WebRTC-RttMult/Enabled-0.25/", true, 0.25f, nullptr},
      {"WebRTC-RttMult/Enabled-1.5/", true, 1.0f, nullptr},
      {"WebRTC-RttMult/Enabled--2/", true, 0.0f, nullptr},
      {"WebRTC-RttMult/Enabled-abc/", true, 0.0f, "Invalid number of parameters provided."},
      {"WebRTC-RttMult/Disabled/", false, 0.0f, "Invalid number of parameters provided."},
      {"", false, 0.0f, "Could not find rtt_mult_experiment."},
  };
  for (const auto& c : cases) {
    ScopedFieldTrials trials(c.trials);
    RtcLogLines lines(rtc::LS_INFO);
    EXPECT_EQ(RttMultExperiment::RttMultEnabled(), c.enabled) << c.trials;
    EXPECT_FLOAT_EQ(RttMultExperiment::GetRttMultValue(), c.value) << c.trials;
    if (c.warning != nullptr) {
      EXPECT_TRUE(lines.contains(c.warning, rtc::LS_WARNING)) << c.trials;
    }
  }
}

}  // namespace
}  // namespace webrtc
