#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/bitrate_estimator.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

constexpr int kInitialRateWindowMs = 500;
constexpr int kRateWindowMs = 150;
constexpr int kMinRateWindowMs = 150;
constexpr int kMaxRateWindowMs = 1000;
constexpr char kBweThroughputWindowConfig[] = "WebRTC-BweInitialThroughputWindowExperiment";

int ReadInitialThroughputWindowSizeMs() {
  if (!field_trial::IsEnabled(kBweThroughputWindowConfig)) return kInitialRateWindowMs;
  const std::string experiment_string = FindFieldTrial(kBweThroughputWindowConfig);
  int initial_window_ms = kInitialRateWindowMs;
  if (std::sscanf(experiment_string.c_str(), "Enabled-%d", &initial_window_ms) != 1) {
    RTC_LOG(LS_ERROR) << "Incorrectly formatted field trial string for "
                      << kBweThroughputWindowConfig;
    return kInitialRateWindowMs;
  }
  if (initial_window_ms < kMinRateWindowMs || initial_window_ms > kMaxRateWindowMs) {
    RTC_LOG(LS_ERROR) << "Initial window for throughput estimation must be between "
                      << kMinRateWindowMs << " and " << kMaxRateWindowMs << " ms.";
    return kInitialRateWindowMs;
  }
  RTC_LOG(LS_INFO) << kBweThroughputWindowConfig << " enabled with " << initial_window_ms
                   << " ms window.";
  return initial_window_ms;
}

}  // namespace

BitrateEstimator::BitrateEstimator() : initial_window_ms_(ReadInitialThroughputWindowSizeMs()) {}

BitrateEstimator::~BitrateEstimator() = default;

void BitrateEstimator::Update(int64_t now_ms, int bytes) {
  int rate_window_ms = kRateWindowMs;
  // The initial window is longer: the first estimate needs more data.
  if (bitrate_estimate_ < 0.f) rate_window_ms = static_cast<int>(initial_window_ms_);
  const float bitrate_sample = UpdateWindow(now_ms, bytes, rate_window_ms);
  if (bitrate_sample < 0.0f) return;
  if (bitrate_estimate_ < 0.0f) {
    // This is the first sample: take it as it is.
    bitrate_estimate_ = bitrate_sample;
    return;
  }
  // Samples far from the estimate are trusted less. An estimate of 0 (a
  // first window without bytes) would divide by zero and, taken as certain,
  // would never move again: the sample replaces it.
  const float sample_uncertainty =
      bitrate_estimate_ > 0.0f
          ? 10.0f * std::fabs(bitrate_estimate_ - bitrate_sample) / bitrate_estimate_
          : 0.0f;
  float sample_var = sample_uncertainty * sample_uncertainty;
  if (!std::isfinite(sample_var)) sample_var = std::numeric_limits<float>::max();
  // Increase the uncertainty a little over time to follow changes.
  const float pred_bitrate_estimate_var = bitrate_estimate_var_ + 5.f;
  const float denominator = sample_var + pred_bitrate_estimate_var;
  bitrate_estimate_ = (sample_var / denominator) * bitrate_estimate_ +
                      (pred_bitrate_estimate_var / denominator) * bitrate_sample;
  bitrate_estimate_var_ = sample_var * pred_bitrate_estimate_var / denominator;
}

float BitrateEstimator::UpdateWindow(int64_t now_ms, int bytes, int rate_window_ms) {
  // Reset if time moves backwards.
  if (now_ms < prev_time_ms_) {
    prev_time_ms_ = -1;
    sum_ = 0;
    current_win_ms_ = 0;
  }
  if (prev_time_ms_ >= 0) {
    current_win_ms_ += now_ms - prev_time_ms_;
    // Nothing arrived for a whole window: the partial sum is stale.
    if (now_ms - prev_time_ms_ > rate_window_ms) {
      sum_ = 0;
      current_win_ms_ %= rate_window_ms;
    }
  }
  prev_time_ms_ = now_ms;
  float bitrate_sample = -1.0f;
  if (current_win_ms_ >= rate_window_ms) {
    bitrate_sample = 8.0f * sum_ / static_cast<float>(rate_window_ms);
    current_win_ms_ -= rate_window_ms;
    sum_ = 0;
  }
  sum_ += bytes;
  return bitrate_sample;
}

absl::optional<uint32_t> BitrateEstimator::bitrate_bps() const {
  if (bitrate_estimate_ < 0.f) return absl::nullopt;
  return static_cast<uint32_t>(bitrate_estimate_ * 1000);
}

void BitrateEstimator::ExpectFastRateChange() {
  // By default the variance is 50 plus 5 per sample; this makes the next
  // samples count much more.
  bitrate_estimate_var_ += 200;
}

}  // namespace webrtc
