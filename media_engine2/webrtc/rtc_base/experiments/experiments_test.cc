#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/experiments/alr_experiment.h"
#include "media_engine2/webrtc/rtc_base/experiments/quality_scaling_experiment.h"
#include "media_engine2/webrtc/rtc_base/experiments/rtt_mult_experiment.h"
#include "media_engine2/webrtc/rtc_base/experiments/trial_value_scanner.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

// Installs a trial string for one test and switches the trials off after.
class ScopedTrials {
 public:
  explicit ScopedTrials(std::string trials) : trials_(std::move(trials)) {
    field_trial::InitFieldTrialsFromString(trials_.c_str());
  }
  ~ScopedTrials() { field_trial::InitFieldTrialsFromString(nullptr); }

 private:
  const std::string trials_;
};

// Keeps the log lines of info severity and above while it lives.
class WarningLines : public rtc::LogLineSink {
 public:
  WarningLines() { rtc::AddLogSink(this, rtc::LS_INFO); }
  ~WarningLines() override { rtc::RemoveLogSink(this); }
  using rtc::LogLineSink::OnLogLine;
  void OnLogLine(const std::string& text, rtc::LogSeverity severity) override {
    lines_.push_back({text, severity});
  }
  bool Has(const std::string& needle, rtc::LogSeverity severity) const {
    for (const auto& line : lines_) {
      if (line.second == severity && line.first.find(needle) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::vector<std::pair<std::string, rtc::LogSeverity>> lines_;
};

TEST(TrialValueScannerTest, ReadsLikeAScanPatternWithinBounds) {
  struct Case {
    const char* text;
    bool ok;
    int64_t first;
    int second;
  };
  const Case cases[] = {
      {"12,-3", true, 12, -3},
      {" +7, 9tail", true, 7, 9},  // blanks and sign as a scan pattern takes them
      {"9223372036854775807,1", true, INT64_MAX, 1},
      {"9223372036854775808,1", false, 0, 0},        // outside int64
      {"1,2147483648", false, 0, 0},                 // outside int
      {"0000000000000000000000001,1", false, 0, 0},  // longer than the bound
      {"1;2", false, 0, 0},
      {",2", false, 0, 0},
      {"-,2", false, 0, 0},
  };
  for (const Case& c : cases) {
    TrialValueScanner scan(c.text);
    int64_t first = 0;
    int second = 0;
    const bool ok = scan.Int64(&first) && scan.Literal(",") && scan.Int(&second);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok) {
      EXPECT_EQ(first, c.first) << c.text;
      EXPECT_EQ(second, c.second) << c.text;
    }
  }
}

TEST(TrialValueScannerTest, FloatsMustBeFiniteAndBounded) {
  struct Case {
    const char* text;
    bool ok;
    float value;
  };
  const Case cases[] = {
      {"1.5", true, 1.5f}, {"-.25", true, -0.25f}, {"2e3", true, 2000.0f}, {"3.", true, 3.0f},
      {"1e39", false, 0},  {"inf", false, 0},      {"nan", false, 0},      {".", false, 0},
  };
  for (const Case& c : cases) {
    TrialValueScanner scan(c.text);
    float value = 0;
    EXPECT_EQ(scan.Float(&value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_FLOAT_EQ(value, c.value) << c.text;
    }
  }
  // A failed read stops the scan: nothing after it reads.
  TrialValueScanner scan("x,1");
  int value = 0;
  EXPECT_FALSE(scan.Int(&value));
  EXPECT_FALSE(scan.Literal("x"));
}

TEST(AlrExperimentTest, TrialTable) {
  const char* kScreenshare = AlrExperimentSettings::kScreenshareProbingBweExperimentName;
  const char* kStrict = AlrExperimentSettings::kStrictPacingAndProbingExperimentName;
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
    ScopedTrials trials(c.trials);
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
  ScopedTrials trials("WebRTC-StrictPacingAndProbing/garbage/");
  WarningLines lines;
  EXPECT_FALSE(AlrExperimentSettings::CreateFromFieldTrial(
      AlrExperimentSettings::kStrictPacingAndProbingExperimentName));
  EXPECT_TRUE(
      lines.Has("Failed to parse ALR experiment: WebRTC-StrictPacingAndProbing", rtc::LS_INFO));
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
    ScopedTrials trials(c.trials);
    EXPECT_EQ(AlrExperimentSettings::MaxOneFieldTrialEnabled(), c.expected) << c.trials;
  }
}

TEST(QualityScalingExperimentTest, ThresholdsPerCodec) {
  {
    ScopedTrials trials(
        "WebRTC-Video-QualityScaling/Enabled-29,95,149,205,24,37,26,36,0.9995,"
        "0.9999,1/");
    EXPECT_TRUE(QualityScalingExperiment::Enabled());
    auto vp8 = QualityScalingExperiment::GetQpThresholds(kVideoCodecVP8);
    ASSERT_TRUE(vp8);
    EXPECT_EQ(vp8->low, 29);
    EXPECT_EQ(vp8->high, 95);
    auto vp9 = QualityScalingExperiment::GetQpThresholds(kVideoCodecVP9);
    ASSERT_TRUE(vp9);
    EXPECT_EQ(vp9->low, 149);
    EXPECT_EQ(vp9->high, 205);
    auto h264 = QualityScalingExperiment::GetQpThresholds(kVideoCodecH264);
    ASSERT_TRUE(h264);
    EXPECT_EQ(h264->low, 24);
    EXPECT_EQ(h264->high, 37);
    auto generic = QualityScalingExperiment::GetQpThresholds(kVideoCodecGeneric);
    ASSERT_TRUE(generic);
    EXPECT_EQ(generic->low, 26);
    EXPECT_EQ(generic->high, 36);
    EXPECT_FALSE(QualityScalingExperiment::GetQpThresholds(kVideoCodecH265));
    EXPECT_TRUE(QualityScalingExperiment::GetConfig().use_all_drop_reasons);
  }
  {
    // H.264 high above 51 is refused; the other codecs stay valid.
    ScopedTrials trials(
        "WebRTC-Video-QualityScaling/Enabled-29,95,149,205,24,52,26,36,0.9995,"
        "0.9999,0/");
    EXPECT_FALSE(QualityScalingExperiment::GetQpThresholds(kVideoCodecH264));
    EXPECT_TRUE(QualityScalingExperiment::GetQpThresholds(kVideoCodecVP8));
    EXPECT_FALSE(QualityScalingExperiment::GetConfig().use_all_drop_reasons);
  }
  {
    // low 0 and low above high are invalid.
    ScopedTrials trials("WebRTC-Video-QualityScaling/Enabled-0,95,206,205,24,37,26,36,0.9,0.99,0/");
    EXPECT_FALSE(QualityScalingExperiment::GetQpThresholds(kVideoCodecVP8));
    EXPECT_FALSE(QualityScalingExperiment::GetQpThresholds(kVideoCodecVP9));
  }
}

TEST(QualityScalingExperimentTest, BadValuesFallBackWithWarnings) {
  {
    ScopedTrials trials("WebRTC-Video-QualityScaling/Enabled-29,95,149/");
    WarningLines lines;
    EXPECT_FALSE(QualityScalingExperiment::GetQpThresholds(kVideoCodecVP8));
    EXPECT_TRUE(lines.Has("Invalid number of parameters provided.", rtc::LS_WARNING));
  }
  {
    // alpha_high above alpha_low keeps the default alphas.
    ScopedTrials trials("WebRTC-Video-QualityScaling/Enabled-1,2,1,2,1,2,1,2,0.99,0.9,0/");
    WarningLines lines;
    const QualityScalingExperiment::Config config = QualityScalingExperiment::GetConfig();
    EXPECT_FLOAT_EQ(config.alpha_high, 0.9995f);
    EXPECT_FLOAT_EQ(config.alpha_low, 0.9999f);
    EXPECT_TRUE(lines.Has("Invalid alpha value provided, using default.", rtc::LS_WARNING));
  }
  {
    ScopedTrials trials("WebRTC-Video-QualityScaling/Enabled-1,2,1,2,1,2,1,2,0.5,0.75,0/");
    const QualityScalingExperiment::Config config = QualityScalingExperiment::GetConfig();
    EXPECT_FLOAT_EQ(config.alpha_high, 0.5f);
    EXPECT_FLOAT_EQ(config.alpha_low, 0.75f);
  }
  ScopedTrials none("");
  EXPECT_FALSE(QualityScalingExperiment::Enabled());
  EXPECT_FLOAT_EQ(QualityScalingExperiment::GetConfig().alpha_high, 0.9995f);
}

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
    ScopedTrials trials(c.trials);
    WarningLines lines;
    EXPECT_EQ(RttMultExperiment::RttMultEnabled(), c.enabled) << c.trials;
    EXPECT_FLOAT_EQ(RttMultExperiment::GetRttMultValue(), c.value) << c.trials;
    if (c.warning != nullptr) {
      EXPECT_TRUE(lines.Has(c.warning, rtc::LS_WARNING)) << c.trials;
    }
  }
}

}  // namespace
}  // namespace webrtc
