#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_BWE_DEFINES_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_BWE_DEFINES_H_

// The verdict of the delay-change detectors and the input the AIMD rate
// control takes from them.

#include <cstdint>

#include "absl/types/optional.h"

namespace webrtc {

enum class BandwidthUsage {
  kBwNormal = 0,
  kBwUnderusing = 1,
  kBwOverusing = 2,
};

struct RateControlInput {
  RateControlInput(BandwidthUsage bw_state,
                   const absl::optional<uint32_t>& estimated_throughput_bps)
      : bw_state(bw_state), estimated_throughput_bps(estimated_throughput_bps) {}

  BandwidthUsage bw_state;
  absl::optional<uint32_t> estimated_throughput_bps;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_BWE_DEFINES_H_
