#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_QOVIX_BANDWIDTH_ESTIMATION_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_QOVIX_BANDWIDTH_ESTIMATION_H_

// The system's own user-bandwidth estimator behind send-algorithm type 8.
// From RTT samples and the loss statistic's periodic records (delay
// indicator, loss, measured send rate) it keeps an estimate in kbit/s that
// rises in small steps while the RTT stays near its base and the delay
// indicator is flat, falls in steps sized by how far they rose, falls back
// to the measured send rate on strong signs of congestion, and after a
// reduction is held below a smoothed cap for a while (hold mode).
//
//   QovixBandwidthEstimation bwe(3, 10, 600, 300, now);
//   bwe.OnRttSample(rtt_ms);
//   bwe.SetPacketStat(indicator, loss, sent_kbps);
//   if (bwe.TimeToUpdateUserBwEst(now)) {
//     bwe.CheckUserBandwidth(now);
//     int64_t kbps = 0;
//     if (bwe.GetTargetBitrate(&kbps)) ...
//   }
//
// Integer kbit/s and ms throughout.
// Thread: the connection's thread; owned by one sender.

#include <array>
#include <cstdint>

namespace qovix {
namespace zorvat {

class QovixBandwidthEstimation {
 public:
  static constexpr int kRingSize = 16;

  QovixBandwidthEstimation(int64_t aggressive_level, int64_t min_kbps, int64_t max_kbps,
                           int64_t start_kbps, int64_t now);

  void SetBitrates(int64_t min_kbps, int64_t max_kbps, int64_t start_kbps);
  void OnRttSample(int32_t rtt_ms);
  void SetPacketStat(int32_t accum_indicator, float loss_rate, int32_t bandwidth);
  bool TimeToUpdateUserBwEst(int64_t at_time);
  void CheckUserBandwidth(int64_t at_time);
  bool GetTargetBitrate(int64_t* kbps) const;
  bool no_sufficient_bw() const { return no_sufficient_bw_; }

  // State for tests.
  uint32_t bwe() const { return bwe_; }
  bool hold_flag() const { return hold_flag_; }
  int32_t onhold() const { return onhold_; }
  int32_t startup_phase() const { return startup_phase_; }
  int32_t min1() const { return min1_; }
  int32_t artt() const { return artt_; }

 private:
  void BaseReset();
  void EndHold(int64_t at);
  int32_t RingMean() const;

  int32_t aggressive_level_;
  int32_t min_kbps_;
  int32_t max_kbps_;
  int32_t start_kbps_;
  int32_t last_target_ = -1;
  bool update_due_ = false;
  bool no_sufficient_bw_ = false;
  int64_t no_sufficient_bw_time_;

  // Sums are 64-bit: sixteen samples of a wild RTT overflow 32 bits.
  int64_t rtt_sum_ = 0;
  int32_t artt_ = 0;
  int32_t artt_smooth_ = -1;
  int32_t rtt_ = 0;
  int32_t rttmax_ = 0;
  int32_t min1_ = 0;
  uint32_t bwe_ = 0;
  int32_t rtt_min_ = 0;
  int32_t rtt_max_ = 0;
  uint32_t last_bwsent_ = 0;
  uint32_t probe_bw_ = 0;
  int32_t arttmin_ = 0;
  uint32_t previous_estimate_ = 0;
  int32_t previous_target_ = 0;
  int32_t startup_phase_ = 1;
  std::array<int32_t, kRingSize> rtt_ring_{};
  int32_t rtt_count_ = 0;
  int32_t rtt_index_ = 0;
  int32_t var_ = 0;
  uint32_t bwsent_ = 0;
  uint32_t reported_target_ = 0;
  int32_t target_ = -1;
  double curloss_ = 0;
  double aloss_ = 0;
  double max_loss_ = 0;
  int32_t acc_ = 0;
  int32_t accbase_ = 0;
  int32_t acca_ = -10001;
  int32_t accv_ = 0;
  bool hold_flag_ = false;
  double cc_ = 200.0;
  uint32_t prhold_ = 20000;
  int32_t onhold_ = -1;
  int32_t hold_end_time_ = -1;
  int32_t holdcnt_ = 0;
  uint32_t chold_ = 0;
  int32_t up_ = 0;
  int32_t goodrtt_ = 0;
  int32_t acc_cnt_ = 0;
  int32_t below_min_count_ = 0;
  uint64_t idle_sum_ = 0;
  uint32_t idle_count_ = 0;
  bool rtt_seen_ = false;
  int64_t last_check_time_ = 0;
  int64_t last_decrease_time_ = 0;
  int64_t last_quick_bw_up_stop_time_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_QOVIX_BANDWIDTH_ESTIMATION_H_
