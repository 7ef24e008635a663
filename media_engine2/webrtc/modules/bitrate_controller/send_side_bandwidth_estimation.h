#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_BITRATE_CONTROLLER_SEND_SIDE_BANDWIDTH_ESTIMATION_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_BITRATE_CONTROLLER_SEND_SIDE_BANDWIDTH_ESTIMATION_H_

// The loss-based send-side estimate: raises the rate while reported loss is
// low, lowers it when loss is high and (in the feedback-timeout experiment)
// when feedback stops. A delay-based estimate or a receiver estimate, when
// set, replaces the loss-based value; the configured range bounds the
// result. Bits per second and milliseconds. Runs on the network
// controller's task queue; no locks.

#include <cstdint>
#include <deque>
#include <utility>

namespace webrtc {

class RtcEventLog;

class SendSideBandwidthEstimation {
 public:
  explicit SendSideBandwidthEstimation(RtcEventLog* event_log);
  ~SendSideBandwidthEstimation();
  SendSideBandwidthEstimation(const SendSideBandwidthEstimation&) = delete;
  SendSideBandwidthEstimation& operator=(const SendSideBandwidthEstimation&) = delete;

  void CurrentEstimate(int* bitrate, uint8_t* loss, int64_t* rtt) const;
  void UpdateEstimate(int64_t now_ms);
  void UpdateReceiverEstimate(int64_t now_ms, uint32_t bandwidth);
  void UpdateDelayBasedEstimate(int64_t now_ms, uint32_t bitrate_bps);
  // `number_of_packets` expected since the last call, `packets_lost` of them
  // lost.
  void UpdatePacketsLost(int packets_lost, int number_of_packets, int64_t now_ms);
  void UpdateRtt(int64_t rtt_ms, int64_t now_ms);
  void SetBitrates(int send_bitrate, int min_bitrate, int max_bitrate);
  void SetSendBitrate(int bitrate);
  void SetMinMaxBitrate(int min_bitrate, int max_bitrate);
  int GetMinBitrate() const { return min_bitrate_configured_; }

  float low_loss_threshold() const { return low_loss_threshold_; }
  float high_loss_threshold() const { return high_loss_threshold_; }
  uint32_t bitrate_threshold_bps() const { return bitrate_threshold_bps_; }

 private:
  enum UmaState { kNoUpdate = 0, kFirstDone = 1, kDone = 2 };

  bool IsInStartPhase(int64_t now_ms) const;
  void UpdateUmaStatsPacketsLost(int64_t now_ms, int packets_lost);
  void UpdateMinHistory(int64_t now_ms);
  // The threshold step: applies the delay-based and receiver estimates and
  // the configured range to `bitrate_bps`.
  void CapBitrateToThresholds(int64_t now_ms, uint32_t bitrate_bps);

  std::deque<std::pair<int64_t, uint32_t>> min_bitrate_history_;
  std::deque<std::pair<int64_t, uint32_t>> receiver_estimate_history_;
  int lost_packets_since_last_loss_update_ = 0;
  int expected_packets_since_last_loss_update_ = 0;
  uint32_t current_bitrate_bps_ = 0;
  int min_bitrate_configured_;
  int max_bitrate_configured_;
  int64_t last_low_bitrate_log_ms_ = -1;
  bool has_decreased_since_last_fraction_loss_ = false;
  int64_t last_feedback_ms_ = -1;
  int64_t last_packet_report_ms_ = -1;
  int64_t last_timeout_ms_ = -1;
  uint8_t last_fraction_loss_ = 0;
  uint8_t last_logged_fraction_loss_ = 0;
  int64_t last_round_trip_time_ms_ = 0;
  uint32_t bwe_incoming_ = 0;
  uint32_t delay_based_bitrate_bps_ = 0;
  int64_t time_last_decrease_ms_ = 0;
  int64_t first_report_time_ms_ = -1;
  int initially_lost_packets_ = 0;
  int bitrate_at_2_seconds_kbps_ = 0;
  UmaState uma_update_state_ = kNoUpdate;
  UmaState uma_rtt_state_ = kNoUpdate;
  bool rampup_uma_stats_updated_[3] = {false, false, false};
  RtcEventLog* const event_log_;
  int64_t last_rtc_event_log_ms_ = -1;
  const bool in_timeout_experiment_;
  float low_loss_threshold_;
  float high_loss_threshold_;
  uint32_t bitrate_threshold_bps_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_BITRATE_CONTROLLER_SEND_SIDE_BANDWIDTH_ESTIMATION_H_
