#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_CONTROLLER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_CONTROLLER_H_

// Decides when the send side probes the link with bursts of paced packets
// above the current estimate, and at which rates: exponential start-up
// probing, further probing while results keep beating a threshold, probing
// to a raised maximum or allocation, periodic probing in application-limited
// periods and probing back after a large drop. Every operation answers the
// probe clusters to start (possibly none); cluster ids are the prober's.
// Runs on the network controller's task queue ("rtp_send_controller").

#include <cstdint>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/rtc_base/network_control_records.h"

namespace webrtc {

class ProbeController {
 public:
  enum class State {
    kInit = 0,  // nothing probed yet
    kWaitingForProbingResult = 1,
    kProbingComplete = 2,
  };

  ProbeController();
  ~ProbeController() = default;
  ProbeController(const ProbeController&) = delete;
  ProbeController& operator=(const ProbeController&) = delete;

  std::vector<ProbeClusterConfig> SetBitrates(int64_t min_bitrate_bps, int64_t start_bitrate_bps,
                                              int64_t max_bitrate_bps, int64_t at_time_ms);
  std::vector<ProbeClusterConfig> OnMaxTotalAllocatedBitrate(int64_t max_total_allocated_bitrate,
                                                             int64_t at_time_ms);
  std::vector<ProbeClusterConfig> OnNetworkAvailability(NetworkAvailability msg);
  std::vector<ProbeClusterConfig> SetEstimatedBitrate(int64_t bitrate_bps, int64_t at_time_ms);
  void EnablePeriodicAlrProbing(bool enable);
  void SetAlrStartTimeMs(absl::optional<int64_t> alr_start_time);
  void SetAlrEndedTimeMs(int64_t alr_end_time);
  // After the delay-based estimator recovered from over-use.
  std::vector<ProbeClusterConfig> RequestProbe(int64_t at_time_ms);
  void Reset(int64_t at_time_ms);
  std::vector<ProbeClusterConfig> Process(int64_t at_time_ms);

  State state() const { return state_; }
  int64_t min_bitrate_to_probe_further_bps() const { return min_bitrate_to_probe_further_bps_; }
  int64_t mid_call_probing_success_threshold() const { return mid_call_probing_success_threshold_; }

 private:
  std::vector<ProbeClusterConfig> InitiateProbing(int64_t now_ms,
                                                  const std::vector<int64_t>& bitrates_to_probe,
                                                  bool probe_further);

  bool network_available_ = true;
  State state_ = State::kInit;
  int64_t min_bitrate_to_probe_further_bps_ = 0;
  int64_t time_last_probing_initiated_ms_ = 0;
  int64_t estimated_bitrate_bps_ = 0;
  int64_t start_bitrate_bps_ = 0;
  int64_t max_bitrate_bps_ = 0;
  int64_t last_bwe_drop_probing_time_ms_ = 0;
  absl::optional<int64_t> alr_start_time_ms_;
  absl::optional<int64_t> alr_end_time_ms_;
  bool enable_periodic_alr_probing_ = false;
  int64_t time_of_last_large_drop_ms_ = 0;
  int64_t bitrate_before_last_large_drop_bps_ = 0;
  int64_t max_total_allocated_bitrate_ = 0;
  const bool in_rapid_recovery_experiment_;
  bool mid_call_probing_waiting_for_result_ = false;
  int64_t mid_call_probing_bitrate_bps_ = 0;
  int64_t mid_call_probing_success_threshold_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_CONTROLLER_H_
