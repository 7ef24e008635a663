#include "media_engine2/webrtc/modules/remote_bitrate_estimator/aimd_rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "media_engine2/webrtc/modules/remote_bitrate_estimator/overuse_detector.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

constexpr int64_t kDefaultRttMs = 200;
constexpr float kDefaultBackoffFactor = 0.85f;
constexpr int64_t kDefaultInitialBackOffIntervalMs = 200;
constexpr uint32_t kMaxConfiguredBitrateBps = 30000000;
constexpr char kBweBackOffFactorExperiment[] = "WebRTC-BweBackOffFactor";
constexpr char kBweInitialBackOffIntervalExperiment[] = "WebRTC-BweInitialBackOffInterval";

float ReadBackoffFactor() {
  const std::string experiment_string = FindFieldTrial(kBweBackOffFactorExperiment);
  float backoff_factor;
  const int parsed_values = std::sscanf(experiment_string.c_str(), "Enabled-%f", &backoff_factor);
  if (parsed_values == 1) {
    if (backoff_factor >= 1.0f) {
      RTC_LOG(LS_WARNING) << "Back-off factor must be less than 1.";
    } else if (backoff_factor <= 0.0f) {
      RTC_LOG(LS_WARNING) << "Back-off factor must be greater than 0.";
    } else {
      return backoff_factor;
    }
  }
  RTC_LOG(LS_WARNING) << "Failed to parse parameters for AimdRateControl experiment from field "
                         "trial string. Using default.";
  return kDefaultBackoffFactor;
}

int64_t ReadInitialBackoffIntervalMs() {
  const std::string experiment_string = FindFieldTrial(kBweInitialBackOffIntervalExperiment);
  long long backoff_interval;  // NOLINT: the scanf format's type
  const int parsed_values =
      std::sscanf(experiment_string.c_str(), "Enabled-%lld", &backoff_interval);
  if (parsed_values == 1) {
    if (10 <= backoff_interval && backoff_interval <= 200) return backoff_interval;
    RTC_LOG(LS_WARNING) << "Initial back-off interval must be between 10 and 200 ms.";
  }
  RTC_LOG(LS_WARNING) << "Failed to parse parameters for " << kBweInitialBackOffIntervalExperiment
                      << " experiment. Using default.";
  return kDefaultInitialBackOffIntervalMs;
}

}  // namespace

int GetMinBitrateBps() {
  constexpr int kAudioMinBitrateBps = 5000;
  constexpr int kMinBitrateBps = 10000;
  if (field_trial::IsEnabled("WebRTC-Audio-SendSideBwe") &&
      !field_trial::IsEnabled("WebRTC-Audio-SendSideBwe-For-Video")) {
    return kAudioMinBitrateBps;
  }
  return kMinBitrateBps;
}

AimdRateControl::AimdRateControl()
    : min_configured_bitrate_bps_(static_cast<uint32_t>(GetMinBitrateBps())),
      max_configured_bitrate_bps_(kMaxConfiguredBitrateBps),
      current_bitrate_bps_(max_configured_bitrate_bps_),
      latest_estimated_throughput_bps_(current_bitrate_bps_),
      beta_(field_trial::IsEnabled(kBweBackOffFactorExperiment) ? ReadBackoffFactor()
                                                                : kDefaultBackoffFactor),
      rtt_(kDefaultRttMs),
      in_experiment_(!AdaptiveThresholdExperimentIsDisabled()),
      smoothing_experiment_(field_trial::IsEnabled("WebRTC-Audio-BandwidthSmoothing")),
      in_initial_backoff_interval_experiment_(
          field_trial::IsEnabled(kBweInitialBackOffIntervalExperiment)),
      initial_backoff_interval_ms_(kDefaultInitialBackOffIntervalMs) {
  if (in_initial_backoff_interval_experiment_) {
    initial_backoff_interval_ms_ = ReadInitialBackoffIntervalMs();
    RTC_LOG(LS_INFO) << "Using aimd rate control with initial back-off interval"
                     << " " << initial_backoff_interval_ms_ << " ms.";
  }
  RTC_LOG(LS_INFO) << "Using aimd rate control with back off factor " << beta_;
}

void AimdRateControl::SetStartBitrate(int start_bitrate_bps) {
  current_bitrate_bps_ = static_cast<uint32_t>(start_bitrate_bps);
  latest_estimated_throughput_bps_ = current_bitrate_bps_;
  bitrate_is_initialized_ = true;
}

void AimdRateControl::SetMinBitrate(int min_bitrate_bps) {
  min_configured_bitrate_bps_ = static_cast<uint32_t>(min_bitrate_bps);
  current_bitrate_bps_ = std::max(min_configured_bitrate_bps_, current_bitrate_bps_);
}

int64_t AimdRateControl::GetFeedbackInterval() const {
  // An 80-byte feedback message may use 5 % of the rate. A rate of 0 would
  // divide by zero: the longest interval applies.
  if (current_bitrate_bps_ == 0) return kMaxFeedbackIntervalMs;
  const double interval_ms = 80.0 * 8.0 * 1000.0 / (0.05 * current_bitrate_bps_) + 0.5;
  return std::min(
      kMaxFeedbackIntervalMs,
      std::max(kMinFeedbackIntervalMs, static_cast<int64_t>(std::min(interval_ms, 1e9))));
}

bool AimdRateControl::TimeToReduceFurther(int64_t now_ms, uint32_t estimated_throughput_bps) const {
  const int64_t bitrate_reduction_interval = std::max<int64_t>(std::min<int64_t>(rtt_, 200), 10);
  if (now_ms - time_last_bitrate_change_ >= bitrate_reduction_interval) return true;
  if (ValidEstimate()) {
    // A throughput below half the estimate calls for another back-off.
    const uint32_t threshold = static_cast<uint32_t>(0.5 * LatestEstimate());
    return estimated_throughput_bps < threshold;
  }
  return false;
}

bool AimdRateControl::InitialTimeToReduceFurther(int64_t now_ms) const {
  if (!in_initial_backoff_interval_experiment_) {
    return ValidEstimate() && TimeToReduceFurther(now_ms, LatestEstimate() / 2 - 1);
  }
  return time_last_bitrate_decrease_ == -1 ||
         now_ms - time_last_bitrate_decrease_ >= initial_backoff_interval_ms_;
}

uint32_t AimdRateControl::Update(const RateControlInput* input, int64_t now_ms) {
  RTC_CHECK(input);
  // Without a start rate, the estimate is set from the first throughput
  // measured for five seconds.
  if (!bitrate_is_initialized_) {
    const int64_t kInitializationTimeMs = 5000;
    if (time_first_throughput_estimate_ < 0) {
      if (input->estimated_throughput_bps) time_first_throughput_estimate_ = now_ms;
    } else if (now_ms - time_first_throughput_estimate_ > kInitializationTimeMs &&
               input->estimated_throughput_bps) {
      current_bitrate_bps_ = *input->estimated_throughput_bps;
      bitrate_is_initialized_ = true;
    }
  }
  current_bitrate_bps_ = ChangeBitrate(current_bitrate_bps_, *input, now_ms);
  return current_bitrate_bps_;
}

void AimdRateControl::SetEstimate(int bitrate_bps, int64_t now_ms) {
  bitrate_is_initialized_ = true;
  const uint32_t prev_bitrate_bps = current_bitrate_bps_;
  const uint32_t bps = static_cast<uint32_t>(std::max(bitrate_bps, 0));
  current_bitrate_bps_ = ClampBitrate(bps, bps);
  time_last_bitrate_change_ = now_ms;
  if (current_bitrate_bps_ < prev_bitrate_bps) time_last_bitrate_decrease_ = now_ms;
}

int AimdRateControl::GetNearMaxIncreaseRateBps() const {
  const double bits_per_frame = static_cast<double>(current_bitrate_bps_) / 30.0;
  const double packets_per_frame = std::max(1.0, std::ceil(bits_per_frame / (8.0 * 1200.0)));
  const double avg_packet_size_bits = bits_per_frame / packets_per_frame;
  // The response time is about one RTT plus the detector's delay.
  const int64_t response_time = in_experiment_ ? (rtt_ + 100) * 2 : rtt_ + 100;
  constexpr double kMinIncreaseRateBps = 4000;
  if (response_time <= 0) return static_cast<int>(kMinIncreaseRateBps);
  return static_cast<int>(
      std::max(kMinIncreaseRateBps, (avg_packet_size_bits * 1000) / response_time));
}

int AimdRateControl::GetExpectedBandwidthPeriodMs() const {
  const int kMinPeriodMs = smoothing_experiment_ ? 500 : 2000;
  constexpr int kDefaultPeriodMs = 3000;
  constexpr int kMaxPeriodMs = 50000;
  const int increase_rate = GetNearMaxIncreaseRateBps();
  if (!last_decrease_) return smoothing_experiment_ ? kMinPeriodMs : kDefaultPeriodMs;
  return static_cast<int>(std::min<int64_t>(
      kMaxPeriodMs,
      std::max<int64_t>(int64_t{*last_decrease_} * 1000 / increase_rate, kMinPeriodMs)));
}

uint32_t AimdRateControl::ChangeBitrate(uint32_t new_bitrate_bps, const RateControlInput& input,
                                        int64_t now_ms) {
  uint32_t estimated_throughput_bps =
      input.estimated_throughput_bps.value_or(latest_estimated_throughput_bps_);
  if (input.estimated_throughput_bps) {
    latest_estimated_throughput_bps_ = *input.estimated_throughput_bps;
  }
  // An over-use is acted upon even before the first estimate.
  if (!bitrate_is_initialized_ && input.bw_state != BandwidthUsage::kBwOverusing) {
    return current_bitrate_bps_;
  }
  ChangeState(input, now_ms);

  const float estimated_throughput_kbps = estimated_throughput_bps / 1000.0f;
  // Not a number while there is no average, which makes the tests fail.
  const float std_max_bit_rate = std::sqrt(var_max_bitrate_kbps_ * avg_max_bitrate_kbps_);
  switch (rate_control_state_) {
    case kRcHold:
      break;
    case kRcIncrease:
      if (avg_max_bitrate_kbps_ >= 0 &&
          estimated_throughput_kbps > avg_max_bitrate_kbps_ + 3 * std_max_bit_rate) {
        rate_control_region_ = kRcMaxUnknown;
        avg_max_bitrate_kbps_ = -1.0f;
      }
      if (rate_control_region_ == kRcNearMax) {
        new_bitrate_bps += AdditiveRateIncrease(now_ms, time_last_bitrate_change_);
      } else {
        new_bitrate_bps +=
            MultiplicativeRateIncrease(now_ms, time_last_bitrate_change_, new_bitrate_bps);
      }
      time_last_bitrate_change_ = now_ms;
      break;
    case kRcDecrease:
      new_bitrate_bps = static_cast<uint32_t>(beta_ * estimated_throughput_bps + 0.5);
      if (new_bitrate_bps > current_bitrate_bps_) {
        // Never increase on over-use.
        if (rate_control_region_ != kRcMaxUnknown) {
          new_bitrate_bps = static_cast<uint32_t>(beta_ * avg_max_bitrate_kbps_ * 1000 + 0.5f);
        }
        new_bitrate_bps = std::min(new_bitrate_bps, current_bitrate_bps_);
      }
      rate_control_region_ = kRcNearMax;
      if (bitrate_is_initialized_ && estimated_throughput_bps < current_bitrate_bps_) {
        constexpr float kDegradationFactor = 0.9f;
        if (smoothing_experiment_ &&
            new_bitrate_bps < kDegradationFactor * beta_ * current_bitrate_bps_) {
          // A drop beyond a normal back-off is a real network change.
          last_decrease_ = absl::nullopt;
        } else {
          last_decrease_ = current_bitrate_bps_ - new_bitrate_bps;
        }
      }
      if (estimated_throughput_kbps < avg_max_bitrate_kbps_ - 3 * std_max_bit_rate) {
        avg_max_bitrate_kbps_ = -1.0f;
      }
      bitrate_is_initialized_ = true;
      UpdateMaxThroughputEstimate(estimated_throughput_kbps);
      rate_control_state_ = kRcHold;
      time_last_bitrate_change_ = now_ms;
      time_last_bitrate_decrease_ = now_ms;
      break;
  }
  return ClampBitrate(new_bitrate_bps, estimated_throughput_bps);
}

uint32_t AimdRateControl::ClampBitrate(uint32_t new_bitrate_bps,
                                       uint32_t estimated_throughput_bps) const {
  // An increase never runs far ahead of what is received; at low rates 10
  // kbps of slack remain.
  const uint32_t max_bitrate_bps =
      static_cast<uint32_t>(std::min(1.5 * estimated_throughput_bps + 10000.0, 4294967295.0));
  if (new_bitrate_bps > current_bitrate_bps_ && new_bitrate_bps > max_bitrate_bps) {
    new_bitrate_bps = std::max(current_bitrate_bps_, max_bitrate_bps);
  }
  return std::max(new_bitrate_bps, min_configured_bitrate_bps_);
}

uint32_t AimdRateControl::MultiplicativeRateIncrease(int64_t now_ms, int64_t last_ms,
                                                     uint32_t current_bitrate_bps) const {
  double alpha = 1.08;
  if (last_ms > -1) {
    const int64_t time_since_last_update_ms = std::min<int64_t>(now_ms - last_ms, 1000);
    alpha = std::pow(alpha, time_since_last_update_ms / 1000.0);
  }
  return static_cast<uint32_t>(std::max(current_bitrate_bps * (alpha - 1.0), 1000.0));
}

uint32_t AimdRateControl::AdditiveRateIncrease(int64_t now_ms, int64_t last_ms) const {
  return static_cast<uint32_t>((now_ms - last_ms) * int64_t{GetNearMaxIncreaseRateBps()} / 1000);
}

void AimdRateControl::UpdateMaxThroughputEstimate(float estimated_throughput_kbps) {
  const float alpha = 0.05f;
  if (avg_max_bitrate_kbps_ == -1.0f) {
    avg_max_bitrate_kbps_ = estimated_throughput_kbps;
  } else {
    avg_max_bitrate_kbps_ = (1 - alpha) * avg_max_bitrate_kbps_ + alpha * estimated_throughput_kbps;
  }
  // The variance is normalised by the average.
  const float norm = std::max(avg_max_bitrate_kbps_, 1.0f);
  var_max_bitrate_kbps_ = (1 - alpha) * var_max_bitrate_kbps_ +
                          alpha * (avg_max_bitrate_kbps_ - estimated_throughput_kbps) *
                              (avg_max_bitrate_kbps_ - estimated_throughput_kbps) / norm;
  var_max_bitrate_kbps_ = std::min(std::max(var_max_bitrate_kbps_, 0.4f), 2.5f);
}

void AimdRateControl::ChangeState(const RateControlInput& input, int64_t now_ms) {
  switch (input.bw_state) {
    case BandwidthUsage::kBwNormal:
      if (rate_control_state_ == kRcHold) {
        time_last_bitrate_change_ = now_ms;
        rate_control_state_ = kRcIncrease;
      }
      break;
    case BandwidthUsage::kBwOverusing:
      rate_control_state_ = kRcDecrease;
      break;
    case BandwidthUsage::kBwUnderusing:
      rate_control_state_ = kRcHold;
      break;
  }
}

}  // namespace webrtc
