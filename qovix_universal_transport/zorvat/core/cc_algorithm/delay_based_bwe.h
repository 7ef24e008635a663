#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_DELAY_BASED_BWE_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_DELAY_BASED_BWE_H_

// The delay-based half of the goog_cc controller. Packets of one feedback
// report are grouped by send time (InterArrival); the growth of the one-way
// delay between groups is smoothed and fitted with a least-squares trend
// (TrendlineEstimator), which says whether the path is overused (a strongly
// rising trend is "strong overuse"), underused or normal; AimdRateControl
// turns that and the acknowledged bitrate into the delay-based target.
//
//   DelayBasedBwe bwe;
//   DelayBasedBwe::Result r = bwe.IncomingPacketFeedbackVector(packets, acked, now_ms);
//   if (r.updated) use(r.target_bitrate_bps);
//
// Times are milliseconds.
// Thread: the connection's thread; owned by the goog_cc controller.

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/aimd_rate_control.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/goog_cc_records.h"

namespace qovix {
namespace zorvat {

class InterArrival {
 public:
  static constexpr int64_t kGroupLengthMs = 5;

  InterArrival(int32_t group_length_ms, bool burst_grouping);

  // True when the packet closed a group and the deltas between the two
  // latest complete groups came out.
  bool ComputeDeltas(int64_t send_time_ms, int64_t arrival_time_ms, int64_t system_time_ms,
                     int32_t size, int64_t* send_delta_ms, int64_t* arrival_delta_ms,
                     int32_t* size_delta);

 private:
  struct Group {
    int32_t size = 0;
    int64_t first_send_time = 0;
    int64_t send_time = 0;
    int64_t first_arrival_time = -1;
    int64_t complete_time = -1;  // -1: empty
    int64_t last_system_time = -1;
    bool empty() const { return complete_time == -1; }
  };

  bool BelongsToBurst(int64_t arrival_time_ms, int64_t send_time_ms) const;
  void Reset();

  const int32_t group_length_ms_;
  Group current_;
  Group previous_;
  const bool burst_grouping_;
  int32_t consecutive_reordered_groups_ = 0;
};

class TrendlineEstimator {
 public:
  TrendlineEstimator(int32_t window_size, float smoothing_coef, float threshold_gain);
  virtual ~TrendlineEstimator() = default;

  virtual void Update(float recv_delta_ms, float send_delta_ms, int64_t arrival_time_ms);
  virtual BandwidthUsage State() const { return state_; }
  // The smoothed delay stayed more than 5 ms below its recent floor for more
  // than 25 updates in a row.
  virtual bool IsBelowDelayFloor() const { return below_floor_count_ > 25; }

  float threshold() const { return threshold_; }
  float trend() const { return prev_trend_; }
  float smoothed_delay() const { return smoothed_delay_; }
  float delay_floor() const { return delay_floor_; }

 private:
  void Detect(float trend, float send_delta_ms, int64_t now_ms);
  void UpdateThreshold(float modified_trend, int64_t now_ms);
  void UpdateDelayFloor(float smoothed_delay, int64_t now_ms);

  const int32_t window_size_;
  const float smoothing_coef_;
  const float threshold_gain_;
  int32_t num_of_deltas_ = 0;
  int64_t first_arrival_time_ms_ = -1;
  float accumulated_delay_ = 0;
  float smoothed_delay_ = 0;
  std::deque<std::pair<float, float>> delay_hist_;
  const float k_up_ = 0.0087f;
  const float k_down_ = 0.039f;
  float overusing_time_threshold_ = 10.0f;
  float threshold_ = 12.5f;
  float prev_modified_trend_ = std::numeric_limits<float>::quiet_NaN();
  int64_t last_update_ms_ = -1;
  float prev_trend_ = 0;
  float time_over_using_ = -1.0f;
  int32_t overuse_counter_ = 0;
  BandwidthUsage state_ = kBwNormal;
  int64_t floor_window_end_ms_ = 0;
  float window_min_ = 0;
  float delay_floor_ = 0;
  int32_t below_floor_count_ = 0;
  std::deque<float> last_window_minima_;
};

class DelayBasedBwe {
 public:
  struct Result {
    bool updated = false;
    bool probe = false;
    uint32_t target_bitrate_bps = 0;
  };

  DelayBasedBwe();
  virtual ~DelayBasedBwe() = default;

  Result IncomingPacketFeedbackVector(const std::vector<PacketFeedback>& packets,
                                      std::optional<uint32_t> acked_bitrate_bps,
                                      int64_t at_time_ms);
  void OnRttUpdate(int64_t avg_rtt_ms) { rate_control_.SetRtt(avg_rtt_ms); }
  void SetLossRatio(float ratio) { rate_control_.SetLossRatio(ratio); }
  void SetStartBitrate(uint32_t bps);
  void SetMinBitrate(uint32_t bps) { rate_control_.SetMinBitrate(bps); }
  void SetMaxBitrate(uint32_t bps) { rate_control_.SetMaxBitrate(bps); }
  int64_t GetExpectedBwePeriodMs() const { return rate_control_.GetExpectedBandwidthPeriodMs(); }
  bool IsBelowDelayFloor() const { return delay_detector_->IsBelowDelayFloor(); }

  const AimdRateControl& rate_control() const { return rate_control_; }
  BandwidthUsage detector_state() const { return delay_detector_->State(); }

 private:
  void IncomingPacketFeedback(const PacketFeedback& packet, int64_t at_time_ms);
  Result MaybeUpdateEstimate(std::optional<uint32_t> acked_bitrate_bps, int64_t at_time_ms);

  std::unique_ptr<InterArrival> inter_arrival_;
  std::unique_ptr<TrendlineEstimator> delay_detector_;
  int64_t last_seen_packet_time_ms_ = -1;
  AimdRateControl rate_control_;
  int32_t trendline_window_size_ = 20;
  float trendline_smoothing_coeff_ = 0.9f;
  float trendline_threshold_gain_ = 4.0f;
  int32_t consecutive_delayed_feedbacks_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_DELAY_BASED_BWE_H_
