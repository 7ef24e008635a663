#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_BWE_DEFINES_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_BWE_DEFINES_H_

// The verdict of the delay-change detectors and the input the AIMD rate
// control takes from them.

#include <cstdint>

#include "absl/types/optional.h"

namespace webrtc {

// The absolute send time has 18 fractional bits; shifted up by 8 bits it
// wraps like a 32-bit timestamp (2^26 ticks per second). Packets sent within
// 5 ms form one group.
constexpr int kAbsSendTimeFraction = 18;
constexpr int kAbsSendTimeInterArrivalUpshift = 8;
constexpr int kInterArrivalShift = kAbsSendTimeFraction + kAbsSendTimeInterArrivalUpshift;
constexpr uint32_t kAbsSendTimeGroupLengthTicks = (5 << kInterArrivalShift) / 1000;
constexpr double kAbsSendTimeTicksToMs = 1000.0 / static_cast<double>(1 << kInterArrivalShift);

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
