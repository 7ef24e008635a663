#include "media_engine2/webrtc/rtc_base/experiments/quality_scaling_experiment.h"

#include "gtest/gtest.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::RtcLogLines;
using qovix::testing::ScopedFieldTrials;

TEST(QualityScalingExperimentTest, ThresholdsPerCodec) {
  {
    ScopedFieldTrials trials(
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
    ScopedFieldTrials trials(
        "WebRTC-Video-QualityScaling/Enabled-29,95,149,205,24,52,26,36,0.9995,"
        "0.9999,0/");
    EXPECT_FALSE(QualityScalingExperiment::GetQpThresholds(kVideoCodecH264));
    EXPECT_TRUE(QualityScalingExperiment::GetQpThresholds(kVideoCodecVP8));
    EXPECT_FALSE(QualityScalingExperiment::GetConfig().use_all_drop_reasons);
  }
  {
    // low 0 and low above high are invalid.
    ScopedFieldTrials trials(
        "WebRTC-Video-QualityScaling/Enabled-0,95,206,205,24,37,26,36,0.9,0.99,0/");
    EXPECT_FALSE(QualityScalingExperiment::GetQpThresholds(kVideoCodecVP8));
    EXPECT_FALSE(QualityScalingExperiment::GetQpThresholds(kVideoCodecVP9));
  }
}

TEST(QualityScalingExperimentTest, BadValuesFallBackWithWarnings) {
  {
    ScopedFieldTrials trials("WebRTC-Video-QualityScaling/Enabled-29,95,149/");
    RtcLogLines lines(rtc::LS_INFO);
    EXPECT_FALSE(QualityScalingExperiment::GetQpThresholds(kVideoCodecVP8));
    EXPECT_TRUE(lines.contains("Invalid number of parameters provided.", rtc::LS_WARNING));
  }
  {
    // alpha_high above alpha_low keeps the default alphas.
    ScopedFieldTrials trials("WebRTC-Video-QualityScaling/Enabled-1,2,1,2,1,2,1,2,0.99,0.9,0/");
    RtcLogLines lines(rtc::LS_INFO);
    const QualityScalingExperiment::Config config = QualityScalingExperiment::GetConfig();
    EXPECT_FLOAT_EQ(config.alpha_high, 0.9995f);
    EXPECT_FLOAT_EQ(config.alpha_low, 0.9999f);
    EXPECT_TRUE(lines.contains("Invalid alpha value provided, using default.", rtc::LS_WARNING));
  }
  {
    ScopedFieldTrials trials("WebRTC-Video-QualityScaling/Enabled-1,2,1,2,1,2,1,2,0.5,0.75,0/");
    const QualityScalingExperiment::Config config = QualityScalingExperiment::GetConfig();
    EXPECT_FLOAT_EQ(config.alpha_high, 0.5f);
    EXPECT_FLOAT_EQ(config.alpha_low, 0.75f);
  }
  ScopedFieldTrials none("");
  EXPECT_FALSE(QualityScalingExperiment::Enabled());
  EXPECT_FLOAT_EQ(QualityScalingExperiment::GetConfig().alpha_high, 0.9995f);
}

}  // namespace
}  // namespace webrtc
