#include "media_engine2/webrtc/call/send_bitrate_configurator.h"

#include <algorithm>

namespace webrtc {
namespace {

// The smaller of two limits where 0 or less means none.
int MinPositive(int a, int b) {
  if (a <= 0) return b;
  if (b <= 0) return a;
  return std::min(a, b);
}

}  // namespace

SendBitrateConfigurator::SendBitrateConfigurator(const BitrateConstraints& bitrate_config)
    : bitrate_config_(bitrate_config), base_bitrate_config_(bitrate_config) {}

absl::optional<BitrateConstraints> SendBitrateConfigurator::UpdateWithSdpParameters(
    const BitrateConstraints& bitrate_config) {
  // The same description again does not restart the estimate.
  absl::optional<int> new_start;
  if (bitrate_config.start_bitrate_bps != -1 &&
      bitrate_config.start_bitrate_bps != base_bitrate_config_.start_bitrate_bps) {
    new_start = bitrate_config.start_bitrate_bps;
  }
  base_bitrate_config_ = bitrate_config;
  return UpdateConstraints(new_start);
}

absl::optional<BitrateConstraints> SendBitrateConfigurator::UpdateWithClientPreferences(
    const BitrateSettings& bitrate_mask) {
  bitrate_config_mask_ = bitrate_mask;
  return UpdateConstraints(bitrate_mask.start_bitrate_bps);
}

absl::optional<BitrateConstraints> SendBitrateConfigurator::UpdateConstraints(
    const absl::optional<int>& new_start) {
  BitrateConstraints updated;
  updated.min_bitrate_bps = std::max(bitrate_config_mask_.min_bitrate_bps.value_or(0),
                                     base_bitrate_config_.min_bitrate_bps);
  updated.max_bitrate_bps = MinPositive(bitrate_config_mask_.max_bitrate_bps.value_or(-1),
                                        base_bitrate_config_.max_bitrate_bps);
  // A minimum above the maximum gives way to it.
  if (updated.max_bitrate_bps != -1 && updated.min_bitrate_bps > updated.max_bitrate_bps) {
    updated.min_bitrate_bps = updated.max_bitrate_bps;
  }
  if (updated.min_bitrate_bps == bitrate_config_.min_bitrate_bps &&
      updated.max_bitrate_bps == bitrate_config_.max_bitrate_bps && !new_start) {
    return absl::nullopt;
  }
  if (new_start) {
    updated.start_bitrate_bps =
        MinPositive(std::max(*new_start, updated.min_bitrate_bps), updated.max_bitrate_bps);
    bitrate_config_ = updated;
    return updated;
  }
  bitrate_config_ = {updated.min_bitrate_bps, bitrate_config_.start_bitrate_bps,
                     updated.max_bitrate_bps};
  updated.start_bitrate_bps = -1;
  return updated;
}

}  // namespace webrtc
