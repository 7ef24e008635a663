#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_SEND_SIDE_BANDWIDTH_ESTIMATION_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_SEND_SIDE_BANDWIDTH_ESTIMATION_H_

// The loss-based half of the goog_cc controller: keeps the current bitrate,
// raises it by 8 % a second over the recent minimum while loss is low, cuts
// it in proportion to the loss when the latest loss fraction is well above
// the mean of the last 16 (so a steady loss level stops mattering), caps it
// by the delay-based and receiver estimates and the configured limits, and
// lets the delay-based estimate lead for the first 4 s.
//
//   SendSideBandwidthEstimation bwe;
//   bwe.SetBitrates(300000, 10000, kPlusInfinity, now_us);
//   bwe.UpdatePacketsLost(lost, expected, now_us);
//
// Times are microseconds, rates bit/s.
// Thread: the connection's thread; owned by the goog_cc controller.

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

namespace qovix {
namespace zorvat {

class SendSideBandwidthEstimation {
 public:
  SendSideBandwidthEstimation() = default;

  void SetBitrates(std::optional<int64_t> send_bitrate, int64_t min_bitrate, int64_t max_bitrate,
                   int64_t at_time);
  void SetSendBitrate(int64_t bitrate, int64_t at_time);
  void CurrentEstimate(int32_t* bitrate, uint8_t* fraction_loss, int64_t* rtt_ms) const;
  uint32_t GetMinBitrate() const { return static_cast<uint32_t>(min_bitrate_configured_); }
  void UpdateReceiverEstimate(int64_t at_time, int64_t bandwidth);
  void UpdateDelayBasedEstimate(int64_t at_time, int64_t bitrate);
  void UpdateRtt(int64_t rtt_us);
  void UpdatePacketsLost(int64_t packets_lost, int64_t number_of_packets, int64_t at_time);
  void UpdateEstimate(int64_t at_time);
  void RestartStartPhase();

  int64_t current_bitrate() const { return current_bitrate_; }
  int64_t max_bitrate_configured() const { return max_bitrate_configured_; }
  float mean_loss() const { return mean_loss_; }
  size_t loss_history_size() const { return loss_history_.size(); }
  // Times the below-minimum warning was written (it is rate limited).
  int32_t low_bitrate_warnings() const { return low_bitrate_warnings_; }

 private:
  void UpdateMinHistory(int64_t at_time);
  void CapBitrateToThresholds(int64_t at_time, int64_t bitrate);
  bool InStartPhase(int64_t at_time) const;

  std::deque<std::pair<int64_t, int64_t>> min_bitrate_history_;
  int32_t lost_packets_since_last_loss_update_ = 0;
  int32_t expected_packets_since_last_loss_update_ = 0;
  int64_t current_bitrate_ = 0;
  int64_t min_bitrate_configured_ = 10000;
  int64_t max_bitrate_configured_ = 1000000000;
  int64_t last_low_bitrate_log_ = std::numeric_limits<int64_t>::min();
  bool has_decreased_since_last_fraction_loss_ = false;
  int64_t last_loss_feedback_ = std::numeric_limits<int64_t>::min();
  int64_t last_loss_packet_report_ = std::numeric_limits<int64_t>::min();
  uint8_t last_fraction_loss_ = 0;
  int64_t last_round_trip_time_ = 0;
  float mean_loss_ = 0;
  std::deque<float> loss_history_;
  int64_t receiver_limit_ = 0;
  int64_t delay_based_limit_ = 0;
  int64_t time_last_decrease_ = std::numeric_limits<int64_t>::min();
  int64_t first_report_time_ = std::numeric_limits<int64_t>::min();
  float low_loss_threshold_ = 0.05f;
  float high_loss_threshold_ = 0.15f;
  int64_t bitrate_threshold_ = 0;
  int32_t low_bitrate_warnings_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_SEND_SIDE_BANDWIDTH_ESTIMATION_H_
