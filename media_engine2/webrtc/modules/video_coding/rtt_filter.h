#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_RTT_FILTER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_RTT_FILTER_H_

// Round-trip time filter of the jitter estimator: an exponential average and
// variance with a running maximum, re-seeded from the last five samples when
// the RTT jumps or drifts. RttMs() answers the filtered maximum.
//
// No lock: used under its owner's lock.

#include <cstdint>

namespace webrtc {

class VCMRttFilter {
 public:
  VCMRttFilter();

  void Reset();
  void Update(int64_t rtt_ms);
  int64_t RttMs() const;

 private:
  static constexpr int kDetectThreshold = 5;
  static constexpr uint32_t kFilterFactorMax = 35;
  static constexpr double kJumpStdDevs = 2.5;
  static constexpr double kDriftStdDevs = 3.5;
  static constexpr int64_t kMaxRttMs = 3000;

  // False when the sample was taken as a jump still being confirmed (the
  // update is undone then).
  bool JumpDetection(int64_t rtt_ms);
  void DriftDetection(int64_t rtt_ms);
  void ShortRttFilter(const int64_t* buffer, int length);

  bool got_non_zero_update_;
  double avg_rtt_;
  double var_rtt_;
  int64_t max_rtt_;
  uint32_t filt_fact_count_;
  int jump_count_;
  int drift_count_;
  int64_t jump_buf_[kDetectThreshold];
  int64_t drift_buf_[kDetectThreshold];
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_RTT_FILTER_H_
