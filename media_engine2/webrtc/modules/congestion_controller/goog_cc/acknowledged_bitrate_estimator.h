#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_ACKNOWLEDGED_BITRATE_ESTIMATOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_ACKNOWLEDGED_BITRATE_ESTIMATOR_H_

// The throughput the receiver acknowledged, from every transport feedback's
// packets. When an application-limited period ends, the first packet sent
// after it makes the filter expect a fast change. Runs on the network
// controller's task queue; no locks.

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/bitrate_estimator.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/packet_feedback.h"

namespace webrtc {

class AcknowledgedBitrateEstimator {
 public:
  AcknowledgedBitrateEstimator();
  // For tests: a given bitrate estimator.
  explicit AcknowledgedBitrateEstimator(std::unique_ptr<BitrateEstimator> bitrate_estimator);
  ~AcknowledgedBitrateEstimator();

  // Packets without a send time are ignored.
  void IncomingPacketFeedbackVector(const std::vector<PacketFeedback>& packet_feedback_vector);
  absl::optional<uint32_t> bitrate_bps() const;
  void SetAlrEndedTimeMs(int64_t alr_ended_time_ms);

 private:
  absl::optional<int64_t> alr_ended_time_ms_;
  std::unique_ptr<BitrateEstimator> bitrate_estimator_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_ACKNOWLEDGED_BITRATE_ESTIMATOR_H_
