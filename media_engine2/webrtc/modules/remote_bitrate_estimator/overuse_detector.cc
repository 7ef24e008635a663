#include "media_engine2/webrtc/modules/remote_bitrate_estimator/overuse_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

constexpr char kAdaptiveThresholdExperiment[] = "WebRTC-AdaptiveBweThreshold";
constexpr char kEnabledPrefix[] = "Enabled";
constexpr size_t kEnabledPrefixLength = sizeof(kEnabledPrefix) - 1;
constexpr char kDisabledPrefix[] = "Disabled";
constexpr size_t kDisabledPrefixLength = sizeof(kDisabledPrefix) - 1;

constexpr double kMaxAdaptOffsetMs = 15.0;
constexpr double kOverUsingTimeThreshold = 10;
constexpr int kMinNumDeltas = 60;
constexpr int64_t kMaxTimeDeltaMs = 100;

}  // namespace

bool AdaptiveThresholdExperimentIsDisabled() {
  const std::string experiment_string = FindFieldTrial(kAdaptiveThresholdExperiment);
  const size_t kMinExperimentLength = kDisabledPrefixLength;
  if (experiment_string.length() < kMinExperimentLength) return false;
  return experiment_string.substr(0, kDisabledPrefixLength) == kDisabledPrefix;
}

bool ReadExperimentConstants(double* k_up, double* k_down) {
  const std::string experiment_string = FindFieldTrial(kAdaptiveThresholdExperiment);
  const size_t kMinExperimentLength = kEnabledPrefixLength + 3;
  if (experiment_string.length() < kMinExperimentLength ||
      experiment_string.substr(0, kEnabledPrefixLength) != kEnabledPrefix) {
    return false;
  }
  // Both numbers or neither: a single one leaves the defaults.
  double up;
  double down;
  if (std::sscanf(experiment_string.substr(kEnabledPrefixLength + 1).c_str(), "%lf,%lf", &up,
                  &down) != 2) {
    return false;
  }
  *k_up = up;
  *k_down = down;
  return true;
}

OveruseDetector::OveruseDetector() : in_experiment_(!AdaptiveThresholdExperimentIsDisabled()) {
  if (in_experiment_) {
    overusing_time_threshold_ = kOverUsingTimeThreshold;
    ReadExperimentConstants(&k_up_, &k_down_);
  }
}

OveruseDetector::OveruseDetector(const Settings& settings)
    : in_experiment_(settings.adaptive_threshold),
      k_up_(settings.k_up),
      k_down_(settings.k_down),
      overusing_time_threshold_(settings.overusing_time_threshold_ms) {}

OveruseDetector::~OveruseDetector() = default;

BandwidthUsage OveruseDetector::Detect(double offset, double ts_delta, int num_of_deltas,
                                       int64_t now_ms) {
  if (num_of_deltas < 2) return BandwidthUsage::kBwNormal;
  const double T = std::min(num_of_deltas, kMinNumDeltas) * offset;
  if (T > threshold_) {
    if (time_over_using_ == -1) {
      // Assume the over-use began half a delta ago.
      time_over_using_ = ts_delta / 2;
    } else {
      time_over_using_ += ts_delta;
    }
    overuse_counter_++;
    if (time_over_using_ > overusing_time_threshold_ && overuse_counter_ > 1 &&
        offset >= prev_offset_) {
      time_over_using_ = 0;
      overuse_counter_ = 0;
      hypothesis_ = BandwidthUsage::kBwOverusing;
    }
  } else if (T < -threshold_) {
    time_over_using_ = -1;
    overuse_counter_ = 0;
    hypothesis_ = BandwidthUsage::kBwUnderusing;
  } else {
    time_over_using_ = -1;
    overuse_counter_ = 0;
    hypothesis_ = BandwidthUsage::kBwNormal;
  }
  prev_offset_ = offset;
  UpdateThreshold(T, now_ms);
  return hypothesis_;
}

void OveruseDetector::UpdateThreshold(double modified_offset, int64_t now_ms) {
  if (!in_experiment_) return;
  if (last_update_ms_ == -1) last_update_ms_ = now_ms;
  // Offsets far beyond the threshold (spikes) do not move it.
  if (std::fabs(modified_offset) > threshold_ + kMaxAdaptOffsetMs) {
    last_update_ms_ = now_ms;
    return;
  }
  const double k = std::fabs(modified_offset) < threshold_ ? k_down_ : k_up_;
  const int64_t time_delta_ms = std::min(now_ms - last_update_ms_, kMaxTimeDeltaMs);
  threshold_ += k * (std::fabs(modified_offset) - threshold_) * time_delta_ms;
  threshold_ = std::max(6.0, std::min(600.0, threshold_));
  last_update_ms_ = now_ms;
}

}  // namespace webrtc
