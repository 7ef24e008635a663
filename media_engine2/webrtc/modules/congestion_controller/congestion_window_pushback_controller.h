#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_CONGESTION_WINDOW_PUSHBACK_CONTROLLER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_CONGESTION_WINDOW_PUSHBACK_CONTROLLER_H_

// Instead of stopping the pacer at a congestion window, lowers the bitrate
// reported to the encoders while the bytes in flight exceed the window and
// lets it recover when the window empties. Used by the send-side controller
// when "WebRTC-CongestionWindowPushback" and "WebRTC-CwndExperiment" are
// both on. Runs on the send-side controller's task queue; no locks.

#include <cstdint>

#include "absl/types/optional.h"

namespace webrtc {

class CongestionWindowPushbackController {
 public:
  CongestionWindowPushbackController();
  void UpdateOutstandingData(int64_t outstanding_bytes);
  void SetDataWindow(int64_t data_window_bytes);
  uint32_t UpdateTargetBitrate(uint32_t bitrate_bps);

  uint32_t min_pushback_target_bitrate_bps() const { return min_pushback_target_bitrate_bps_; }

 private:
  absl::optional<int64_t> current_data_window_;
  int64_t outstanding_bytes_ = 0;
  const uint32_t min_pushback_target_bitrate_bps_;
  double encoding_rate_ratio_ = 1.0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_CONGESTION_WINDOW_PUSHBACK_CONTROLLER_H_
