#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_AIMD_RATE_CONTROL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_AIMD_RATE_CONTROL_H_

// Turns the over-use detector's verdict and a measured throughput into a
// bitrate estimate: additive increase near the link capacity seen at earlier
// back-offs, multiplicative increase far from it, a back-off to a fraction
// of the throughput on over-use and hold on under-use:
//
//   AimdRateControl aimd;
//   aimd.SetStartBitrate(300000);
//   uint32_t bps = aimd.Update(&input, now_ms);
//
// No locks: each owner (the delay-based estimator, the receive-side
// estimators) serialises calls.

#include <cstdint>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/bwe_defines.h"

namespace webrtc {

// The floor of every congestion controller's estimate.
int GetMinBitrateBps();

class AimdRateControl {
 public:
  // Bounds of GetFeedbackInterval().
  static constexpr int64_t kMinFeedbackIntervalMs = 200;
  static constexpr int64_t kMaxFeedbackIntervalMs = 1000;

  AimdRateControl();
  ~AimdRateControl() = default;

  // A start bitrate makes the estimate valid at once.
  void SetStartBitrate(int start_bitrate_bps);
  void SetMinBitrate(int min_bitrate_bps);
  bool ValidEstimate() const { return bitrate_is_initialized_; }
  uint32_t LatestEstimate() const { return current_bitrate_bps_; }
  void SetRtt(int64_t rtt) { rtt_ = rtt; }
  // How often feedback should be sent so that an 80-byte message uses 5 %
  // of the rate, within [200, 1000] ms.
  int64_t GetFeedbackInterval() const;
  // Whether a new over-use may back off again already.
  bool TimeToReduceFurther(int64_t now_ms, uint32_t estimated_throughput_bps) const;
  bool InitialTimeToReduceFurther(int64_t now_ms) const;
  // `input` must not be null.
  uint32_t Update(const RateControlInput* input, int64_t now_ms);
  void SetEstimate(int bitrate_bps, int64_t now_ms);
  // About one packet per response time.
  int GetNearMaxIncreaseRateBps() const;
  int GetExpectedBandwidthPeriodMs() const;

 private:
  enum RateControlState { kRcHold = 0, kRcIncrease = 1, kRcDecrease = 2 };
  enum RateControlRegion { kRcNearMax = 0, kRcAboveMax = 1, kRcMaxUnknown = 2 };

  uint32_t ChangeBitrate(uint32_t new_bitrate_bps, const RateControlInput& input, int64_t now_ms);
  uint32_t ClampBitrate(uint32_t new_bitrate_bps, uint32_t estimated_throughput_bps) const;
  uint32_t MultiplicativeRateIncrease(int64_t now_ms, int64_t last_ms,
                                      uint32_t current_bitrate_bps) const;
  uint32_t AdditiveRateIncrease(int64_t now_ms, int64_t last_ms) const;
  void UpdateMaxThroughputEstimate(float estimated_throughput_kbps);
  void ChangeState(const RateControlInput& input, int64_t now_ms);

  uint32_t min_configured_bitrate_bps_;
  uint32_t max_configured_bitrate_bps_;
  uint32_t current_bitrate_bps_;
  uint32_t latest_estimated_throughput_bps_;
  float avg_max_bitrate_kbps_ = -1.0f;
  float var_max_bitrate_kbps_ = 0.4f;
  RateControlState rate_control_state_ = kRcHold;
  RateControlRegion rate_control_region_ = kRcMaxUnknown;
  int64_t time_last_bitrate_change_ = -1;
  int64_t time_last_bitrate_decrease_ = -1;
  int64_t time_first_throughput_estimate_ = -1;
  bool bitrate_is_initialized_ = false;
  float beta_;
  int64_t rtt_;
  const bool in_experiment_;
  const bool smoothing_experiment_;
  const bool in_initial_backoff_interval_experiment_;
  int64_t initial_backoff_interval_ms_;
  absl::optional<uint32_t> last_decrease_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_AIMD_RATE_CONTROL_H_
