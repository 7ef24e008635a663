#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_DELAY_BASED_BWE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_DELAY_BASED_BWE_H_

// The send side's delay-based estimator. For every transport-wide feedback
// it groups the acknowledged packets by send time, feeds the change of the
// one-way queueing delay into a trendline estimator, turns the verdict into
// a target bitrate with an AIMD rate controller and takes over a finished
// probe cluster's result as the new estimate:
//
//   DelayBasedBwe bwe(event_log);
//   DelayBasedBwe::Result r = bwe.IncomingPacketFeedbackVector(packets, acked_bps, now_ms);
//   if (r.updated) ... r.target_bitrate_bps ...
//
// Runs on the network controller's task queue ("rtp_send_controller").

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/probe_bitrate_estimator.h"
#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/trendline_estimator.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/aimd_rate_control.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/inter_arrival.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/packet_feedback.h"

namespace webrtc {

class RtcEventLog;

class DelayBasedBwe {
 public:
  struct Result {
    bool updated = false;
    bool probe = false;
    uint32_t target_bitrate_bps = 0;
    bool recovered_from_overuse = false;
  };

  explicit DelayBasedBwe(RtcEventLog* event_log);
  virtual ~DelayBasedBwe();
  DelayBasedBwe(const DelayBasedBwe&) = delete;
  DelayBasedBwe& operator=(const DelayBasedBwe&) = delete;

  // `packet_feedback_vector` sorted by arrival time.
  Result IncomingPacketFeedbackVector(const std::vector<PacketFeedback>& packet_feedback_vector,
                                      absl::optional<uint32_t> acked_bitrate_bps,
                                      int64_t at_time_ms);
  void OnRttUpdate(int64_t avg_rtt_ms);
  void SetStartBitrate(int start_bitrate_bps);
  void SetMinBitrate(int min_bitrate_bps);
  int64_t GetExpectedBwePeriodMs() const;

  int trendline_window_size() const { return trendline_window_size_; }
  BandwidthUsage detector_state() const { return delay_detector_->State(); }

 private:
  void IncomingPacketFeedback(const PacketFeedback& packet_feedback, int64_t at_time_ms);
  Result MaybeUpdateEstimate(absl::optional<uint32_t> acked_bitrate_bps, bool underuse_ended,
                             int64_t at_time_ms);

  RtcEventLog* const event_log_;
  std::unique_ptr<InterArrival> inter_arrival_;
  std::unique_ptr<TrendlineEstimator> delay_detector_;
  int64_t last_seen_packet_ms_ = -1;
  bool uma_recorded_ = false;
  AimdRateControl rate_control_;
  ProbeBitrateEstimator probe_bitrate_estimator_;
  int trendline_window_size_;
  const double trendline_smoothing_coeff_ = 0.9;
  const double trendline_threshold_gain_ = 4.0;
  int consecutive_delayed_feedbacks_ = 0;
  uint32_t prev_bitrate_ = 0;
  BandwidthUsage prev_state_ = BandwidthUsage::kBwNormal;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_DELAY_BASED_BWE_H_
