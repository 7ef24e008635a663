#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_JITTER_ESTIMATOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_JITTER_ESTIMATOR_H_

// The extra delay a receiver must add so that frames are in time to decode.
// Each frame's delay against the previous one is modelled as a channel slope
// times the frame-size change plus an offset (a two-state Kalman filter) plus
// random jitter (an exponentially filtered variance); with retransmissions a
// multiple of the filtered RTT is added.
//
// No lock: the owner (frame buffer, jitter buffer) calls it under its own.

#include <cstddef>
#include <cstdint>
#include <deque>

#include "media_engine2/webrtc/modules/video_coding/rtt_filter.h"

namespace webrtc {

class Clock;

class VCMJitterEstimator {
 public:
  // `clock` (not owned) times the frame intervals of the low-rate scaling.
  explicit VCMJitterEstimator(const Clock* clock);
  virtual ~VCMJitterEstimator();
  VCMJitterEstimator(const VCMJitterEstimator&) = delete;
  VCMJitterEstimator& operator=(const VCMJitterEstimator&) = delete;

  void Reset();
  void UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes,
                      bool incomplete_frame = false);
  // The jitter in whole ms; `rtt_multiplier` scales the filtered RTT added
  // once three frames were NACKed.
  virtual int GetJitterEstimate(double rtt_multiplier);
  void FrameNacked();
  void ResetNackCount() { nack_count_ = 0; }
  void UpdateRtt(int64_t rtt_ms);
  // The "WebRTC-ReducedJitterDelay" switch, looked up once: on unless its
  // value is exactly "Disabled".
  virtual bool LowRateExperimentEnabled();

  // Filter state, for tests.
  double avg_frame_size() const { return avg_frame_size_; }
  double var_frame_size() const { return var_frame_size_; }
  double max_frame_size() const { return max_frame_size_; }
  double var_noise() const { return var_noise_; }
  double theta_slope() const { return theta_[0]; }

 private:
  static constexpr double kPhi = 0.97;
  static constexpr double kPsi = 0.9999;
  static constexpr uint32_t kAlphaCountMax = 400;
  static constexpr double kThetaLow = 0.000001;
  static constexpr uint32_t kNackLimit = 3;
  static constexpr int32_t kNumStdDevDelayOutlier = 15;
  static constexpr int32_t kNumStdDevFrameSizeOutlier = 3;
  static constexpr double kNoiseStdDevs = 2.33;
  static constexpr double kNoiseStdDevOffset = 30.0;
  static constexpr double kOsJitterMs = 10.0;
  static constexpr uint32_t kStartupDelaySamples = 30;
  static constexpr int kFsAccuStartupSamples = 5;
  static constexpr double kMaxEstimateMs = 10000.0;
  static constexpr size_t kFrameIntervalWindow = 30;
  static constexpr double kMaxFramerateEstimate = 200.0;

  void KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_frame_size_bytes);
  void EstimateRandomJitter(double d_dt, bool incomplete_frame);
  double NoiseThreshold() const;
  double CalculateEstimate();
  void PostProcessEstimate();
  double DeviationFromExpectedDelay(int64_t frame_delay_ms, int32_t delta_frame_size_bytes) const;
  // Mean of the frame-interval window in µs, 0 when empty.
  double MeanFrameIntervalUs() const;

  const Clock* const clock_;
  double theta_[2];
  double var_noise_;
  double theta_cov_[2][2];
  double q_cov_[2][2];
  double avg_frame_size_;
  double var_frame_size_;
  double max_frame_size_;
  uint32_t fs_sum_;
  uint32_t fs_count_;
  int64_t last_update_us_;
  double prev_estimate_;
  uint32_t prev_frame_size_;
  double avg_noise_;
  uint32_t alpha_count_;
  double filter_jitter_estimate_;
  uint32_t startup_count_;
  uint32_t nack_count_;
  VCMRttFilter rtt_filter_;
  std::deque<int64_t> frame_intervals_us_;
  int64_t frame_intervals_sum_us_ = 0;
  enum class Experiment { kUnknown, kEnabled, kDisabled };
  Experiment low_rate_experiment_ = Experiment::kUnknown;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_JITTER_ESTIMATOR_H_
