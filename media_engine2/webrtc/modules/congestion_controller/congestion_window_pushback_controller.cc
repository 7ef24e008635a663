#include "media_engine2/webrtc/modules/congestion_controller/congestion_window_pushback_controller.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

constexpr uint32_t kDefaultMinPushbackTargetBitrateBps = 30000;

uint32_t ReadMinPushbackTargetBitrateBps() {
  const std::string value = field_trial::FindFullName("WebRTC-CongestionWindowPushback");
  uint32_t min_pushback_target_bitrate_bps = 0;
  if (sscanf(value.c_str(), "Enabled-%u", &min_pushback_target_bitrate_bps) != 1) {
    return kDefaultMinPushbackTargetBitrateBps;
  }
  return min_pushback_target_bitrate_bps;
}

}  // namespace

CongestionWindowPushbackController::CongestionWindowPushbackController()
    : min_pushback_target_bitrate_bps_(ReadMinPushbackTargetBitrateBps()) {}

void CongestionWindowPushbackController::UpdateOutstandingData(int64_t outstanding_bytes) {
  outstanding_bytes_ = outstanding_bytes;
}

void CongestionWindowPushbackController::SetDataWindow(int64_t data_window_bytes) {
  current_data_window_ = data_window_bytes;
}

uint32_t CongestionWindowPushbackController::UpdateTargetBitrate(uint32_t bitrate_bps) {
  if (!current_data_window_ || *current_data_window_ == 0) return bitrate_bps;
  const double fill_ratio =
      static_cast<double>(outstanding_bytes_) / static_cast<double>(*current_data_window_);
  if (fill_ratio > 1.5) {
    encoding_rate_ratio_ *= 0.9;
  } else if (fill_ratio > 1) {
    encoding_rate_ratio_ *= 0.95;
  } else if (fill_ratio < 0.1) {
    encoding_rate_ratio_ = 1.0;
  } else {
    encoding_rate_ratio_ = std::min(encoding_rate_ratio_ * 1.05, 1.0);
  }
  const uint32_t adjusted_target_bitrate_bps =
      static_cast<uint32_t>(bitrate_bps * encoding_rate_ratio_);
  // Never push below the floor, nor raise a target that is under it.
  if (adjusted_target_bitrate_bps < min_pushback_target_bitrate_bps_) {
    return std::min(bitrate_bps, min_pushback_target_bitrate_bps_);
  }
  return adjusted_target_bitrate_bps;
}

}  // namespace webrtc
