#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_BITRATE_ESTIMATOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_BITRATE_ESTIMATOR_H_

// Turns the acknowledgements of probe packets into a measured link capacity.
// Once enough of a probe cluster arrived, its send and receive rates are
// compared and, when plausible, a bitrate is kept for the delay-based
// estimator to fetch. Runs on the network controller's task queue; no locks.

#include <cstdint>
#include <limits>
#include <map>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/packet_feedback.h"

namespace webrtc {

class RtcEventLog;

class ProbeBitrateEstimator {
 public:
  explicit ProbeBitrateEstimator(RtcEventLog* event_log);
  ~ProbeBitrateEstimator();

  // For packets of a probe cluster only. The new estimate (bps), or -1.
  int HandleProbeAndEstimateBitrate(const PacketFeedback& packet);
  absl::optional<int> FetchAndResetLastEstimatedBitrate();

 private:
  struct AggregatedCluster {
    int num_probes = 0;
    int64_t first_send_ms = std::numeric_limits<int64_t>::max();
    int64_t last_send_ms = 0;
    int64_t first_receive_ms = std::numeric_limits<int64_t>::max();
    int64_t last_receive_ms = 0;
    int64_t size_last_send = 0;  // bits
    int64_t size_first_receive = 0;
    int64_t size_total = 0;
  };

  void EraseOldClusters(int64_t timestamp_ms);

  std::map<int, AggregatedCluster> clusters_;
  RtcEventLog* const event_log_;
  absl::optional<int> estimated_bitrate_bps_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_BITRATE_ESTIMATOR_H_
