#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_AIMD_RATE_CONTROL_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_AIMD_RATE_CONTROL_H_

// Turns the delay detector's state and the acknowledged throughput into the
// delay-based target: additive increase near the average throughput seen at
// past decreases, multiplicative increase away from it, a back-off to 0.9 of
// that average (corrected for loss) on overuse and to 0.8 of the measured
// throughput on strong overuse.
//
//   AimdRateControl aimd;
//   aimd.SetStartBitrate(300000);
//   uint32_t bps = aimd.Update({kBwOverusing, 250000}, now_ms);
//
// Thread: the connection's thread; embedded in DelayBasedBwe.

#include <cstdint>
#include <optional>

namespace qovix {
namespace zorvat {

// The delay detector's states.
enum BandwidthUsage : int32_t {
  kBwNormal = 0,
  kBwUnderusing = 1,
  kBwOverusing = 2,
  kBwStrongOverusing = 3,
};

struct RateControlInput {
  BandwidthUsage bw_state = kBwNormal;
  std::optional<uint32_t> estimated_throughput;  // bit/s
};

class AimdRateControl {
 public:
  enum State : int32_t { kHold = 0, kIncrease = 1, kDecrease = 2, kStrongDecrease = 3 };
  enum Region : int32_t { kNearMax = 0, kAboveMax = 1, kMaxUnknown = 2 };

  AimdRateControl();

  void SetStartBitrate(uint32_t bps);
  void SetMinBitrate(uint32_t bps);
  void SetMaxBitrate(uint32_t bps);
  bool ValidEstimate() const { return bitrate_is_initialized_; }
  uint32_t LatestEstimate() const { return current_bitrate_; }
  void SetRtt(int64_t rtt_ms) { rtt_ms_ = rtt_ms; }
  void SetLossRatio(float ratio);
  bool TimeToReduceFurther(int64_t now_ms, uint32_t throughput) const;
  bool InitialTimeToReduceFurther(int64_t now_ms) const;
  uint32_t Update(const RateControlInput& input, int64_t now_ms);
  void SetEstimate(uint32_t bps, int64_t now_ms);
  int32_t GetExpectedBandwidthPeriodMs() const;
  int32_t GetNearMaxIncreaseRateBps() const;

  State state() const { return state_; }
  Region region() const { return region_; }
  float avg_max_bitrate_kbps() const { return avg_max_bitrate_kbps_; }
  float var_max_bitrate_kbps() const { return var_max_bitrate_kbps_; }
  float backoff_factor() const { return beta_; }
  float smoothed_loss_ratio() const { return smoothed_loss_ratio_; }
  uint32_t min_configured_bitrate() const { return min_configured_bitrate_; }

 private:
  uint32_t ChangeBitrate(uint32_t new_bitrate, const RateControlInput& input, int64_t now_ms);
  uint32_t ClampBitrate(int64_t new_bitrate, uint32_t throughput) const;
  void ChangeState(BandwidthUsage usage, int64_t now_ms);
  void UpdateMaxThroughputEstimate(float throughput_kbps);

  uint32_t min_configured_bitrate_ = 10000;
  uint32_t max_configured_bitrate_ = 30000000;
  uint32_t current_bitrate_ = 30000000;
  uint32_t latest_estimated_throughput_ = 30000000;
  float avg_max_bitrate_kbps_ = -1.0f;
  float var_max_bitrate_kbps_ = 0.4f;
  State state_ = kHold;
  Region region_ = kMaxUnknown;
  int64_t time_last_bitrate_change_ = -1;
  int64_t time_last_bitrate_decrease_ = -1;
  int64_t time_first_throughput_estimate_ = -1;
  bool bitrate_is_initialized_ = false;
  float beta_ = 0.85f;
  int64_t rtt_ms_ = 200;
  float loss_ratio_ = 0;
  float smoothed_loss_ratio_ = 0;
  std::optional<int32_t> last_decrease_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_AIMD_RATE_CONTROL_H_
