#include "qovix_universal_transport/zorvat/core/cc_algorithm/acknowledged_bitrate_estimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kSteadyWindowMs = 250;
// Keeps the relative uncertainty finite when the estimate is zero.
constexpr double kEstimateFloorKbps = 1e-3;

int32_t ClampInt32(int64_t v) {
  return static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(v, std::numeric_limits<int32_t>::min()),
                        std::numeric_limits<int32_t>::max()));
}

}  // namespace

void BitrateEstimator::Update(int64_t at_time_ms, int32_t bytes) {
  const int64_t window_ms = estimate_kbps_ >= 0 ? kSteadyWindowMs : initial_window_ms_;
  if (at_time_ms < prev_time_ms_) {
    sum_ = 0;
    current_window_ms_ = 0;
    prev_time_ms_ = -1;
  } else if (prev_time_ms_ >= 0) {
    const int64_t step = at_time_ms - prev_time_ms_;
    current_window_ms_ = SaturatedAdd(current_window_ms_, step);
    if (step > window_ms) {
      sum_ = 0;
      current_window_ms_ %= window_ms;
    }
  }
  prev_time_ms_ = at_time_ms;
  if (current_window_ms_ < window_ms) {
    sum_ = ClampInt32(static_cast<int64_t>(sum_) + bytes);
    return;
  }
  const float sample = 8.0f * static_cast<float>(sum_) / static_cast<float>(window_ms);
  current_window_ms_ -= window_ms;
  sum_ = bytes;
  if (sample < 0) return;
  if (estimate_kbps_ < 0) {
    estimate_kbps_ = sample;
    return;
  }
  const double estimate = estimate_kbps_;
  const double uncertainty =
      10.0 * std::fabs(estimate - sample) / std::max(estimate, kEstimateFloorKbps);
  const double sample_var = uncertainty * uncertainty;
  const double pred_var = static_cast<double>(estimate_var_) + 5.0;
  estimate_kbps_ =
      static_cast<float>((estimate * sample_var + sample * pred_var) / (sample_var + pred_var));
  estimate_var_ = static_cast<float>(sample_var * pred_var / (sample_var + pred_var));
}

std::optional<int32_t> BitrateEstimator::bitrate() const {
  if (estimate_kbps_ < 0) return std::nullopt;
  const double bps = static_cast<double>(estimate_kbps_) * 1000.0;
  if (bps >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(bps);
}

void AcknowledgedBitrateEstimator::IncomingPacketFeedbackVector(
    const std::vector<PacketFeedback>& packets) {
  for (const PacketFeedback& packet : packets) {
    if (packet.send_time == -1) continue;
    estimator_.Update(packet.arrival_time, ClampInt32(packet.payload_size));
  }
}

std::optional<int32_t> AcknowledgedBitrateEstimator::bitrate() const {
  const std::optional<int32_t> rate = estimator_.bitrate();
  if (!rate.has_value()) return std::nullopt;
  return ClampInt32(static_cast<int64_t>(*rate) + offset_bps_.value_or(0));
}

}  // namespace zorvat
}  // namespace qovix
