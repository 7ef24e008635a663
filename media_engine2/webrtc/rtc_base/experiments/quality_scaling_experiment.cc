#include "media_engine2/webrtc/rtc_base/experiments/quality_scaling_experiment.h"

#include <string>

#include "media_engine2/webrtc/rtc_base/experiments/trial_value_scanner.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {

namespace {
constexpr char kFieldTrial[] = "WebRTC-Video-QualityScaling";
constexpr int kMinQp = 1;
constexpr int kMaxVp8Qp = 127;
constexpr int kMaxVp9Qp = 255;
constexpr int kMaxH264Qp = 51;
constexpr int kMaxGenericQp = 255;

absl::optional<QualityScalingExperiment::QpThresholds> ValidThresholds(int low, int high,
                                                                       int max_qp) {
  if (low < kMinQp || high < low || high > max_qp) return absl::nullopt;
  RTC_LOG(LS_INFO) << "QP thresholds: low: " << low << ", high: " << high;
  return QualityScalingExperiment::QpThresholds{low, high};
}
}  // namespace

bool QualityScalingExperiment::Enabled() { return field_trial::IsEnabled(kFieldTrial); }

absl::optional<QualityScalingExperiment::Settings> QualityScalingExperiment::ParseSettings() {
  const std::string group = FindFieldTrial(kFieldTrial);
  if (group.empty()) return absl::nullopt;
  Settings s;
  TrialValueScanner scan(group);
  const bool parsed = scan.Literal("Enabled-") && scan.Int(&s.vp8_low) && scan.Literal(",") &&
                      scan.Int(&s.vp8_high) && scan.Literal(",") && scan.Int(&s.vp9_low) &&
                      scan.Literal(",") && scan.Int(&s.vp9_high) && scan.Literal(",") &&
                      scan.Int(&s.h264_low) && scan.Literal(",") && scan.Int(&s.h264_high) &&
                      scan.Literal(",") && scan.Int(&s.generic_low) && scan.Literal(",") &&
                      scan.Int(&s.generic_high) && scan.Literal(",") && scan.Float(&s.alpha_high) &&
                      scan.Literal(",") && scan.Float(&s.alpha_low) && scan.Literal(",") &&
                      scan.Int(&s.drop);
  if (!parsed) {
    RTC_LOG(LS_WARNING) << "Invalid number of parameters provided.";
    return absl::nullopt;
  }
  return s;
}

absl::optional<QualityScalingExperiment::QpThresholds> QualityScalingExperiment::GetQpThresholds(
    VideoCodecType codec_type) {
  const absl::optional<Settings> settings = ParseSettings();
  if (!settings) return absl::nullopt;
  switch (codec_type) {
    case kVideoCodecGeneric:
      return ValidThresholds(settings->generic_low, settings->generic_high, kMaxGenericQp);
    case kVideoCodecVP8:
      return ValidThresholds(settings->vp8_low, settings->vp8_high, kMaxVp8Qp);
    case kVideoCodecVP9:
      return ValidThresholds(settings->vp9_low, settings->vp9_high, kMaxVp9Qp);
    case kVideoCodecH264:
      return ValidThresholds(settings->h264_low, settings->h264_high, kMaxH264Qp);
    default:
      return absl::nullopt;
  }
}

QualityScalingExperiment::Config QualityScalingExperiment::GetConfig() {
  const absl::optional<Settings> settings = ParseSettings();
  Config config;
  if (!settings) return config;
  config.use_all_drop_reasons = settings->drop > 0;
  if (settings->alpha_high < 0 || settings->alpha_low < settings->alpha_high) {
    RTC_LOG(LS_WARNING) << "Invalid alpha value provided, using default.";
    return config;
  }
  config.alpha_high = settings->alpha_high;
  config.alpha_low = settings->alpha_low;
  return config;
}

}  // namespace webrtc
