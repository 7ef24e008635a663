#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_TIMESTAMP_EXTRAPOLATOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_TIMESTAMP_EXTRAPOLATOR_H_

#include <cstdint>
#include <mutex>

namespace webrtc {

// Turns the 90 kHz RTP timestamp of a received video frame into the local
// time (ms) at which a frame with that timestamp is expected complete. Fits
// ticks since the first timestamp = slope x (time - start) + offset with a
// two-state recursive least-squares filter, unwraps the 32-bit timestamps,
// watches the residuals with a two-sided cumulative-sum test for jumps of
// the network delay, and starts over after more than 10 s without input.
//
// Thread: any. Every call, estimates included (they move the wrap tracking),
// holds the one lock exclusively for its whole duration.
class RtpTimestampExtrapolator {
 public:
  // A copy of the filter's state, for tests.
  struct State {
    double slope;
    double offset;
    double p[2][2];
    int64_t start_ms;
    int64_t last_update_ms;
    int32_t wrap_count;
    uint32_t update_count;
    double upper_detector_sum;
    double lower_detector_sum;
  };

  explicit RtpTimestampExtrapolator(int64_t start_ms);
  ~RtpTimestampExtrapolator();
  RtpTimestampExtrapolator(const RtpTimestampExtrapolator&) = delete;
  RtpTimestampExtrapolator& operator=(const RtpTimestampExtrapolator&) = delete;

  void Reset(int64_t start_ms);
  // Feeds one frame: its receive time and RTP timestamp.
  void Update(int64_t now_ms, uint32_t ts90khz);
  // The expected local time of `ts90khz`, -1 while no update was used since
  // construction or the last reset.
  int64_t EstimateLocalTimeMs(uint32_t ts90khz);

  State GetStateForTest() const;

 private:
  void ResetLocked(int64_t start_ms);
  void TrackWraps(uint32_t ts90khz);
  // Whether the residual raised the alarm (the sums then start over).
  bool DetectDelayChange(double error);

  mutable std::mutex mutex_;
  double slope_;   // ticks per ms
  double offset_;  // ticks
  double covariance_[2][2];
  int64_t start_ms_;
  int64_t last_update_ms_;  // time of the latest update (or reset)
  uint32_t first_unwrapped_timestamp_;
  int32_t wrap_count_;
  int64_t last_unwrapped_timestamp_;  // -1: none
  int64_t last_wrap_timestamp_;       // -1: none
  bool awaiting_first_update_;
  uint32_t update_count_;
  double upper_detector_sum_;
  double lower_detector_sum_;

  static constexpr double kForgettingFactor = 1.0;
  static constexpr uint32_t kWarmUpCount = 2;
  static constexpr double kAlarmLevel = 60000.0;
  static constexpr double kDriftAllowance = 6600.0;
  static constexpr double kErrorClamp = 7000.0;
  static constexpr double kOffsetVariance = 1e10;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_TIMESTAMP_EXTRAPOLATOR_H_
