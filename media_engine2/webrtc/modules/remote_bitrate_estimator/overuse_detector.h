#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_DETECTOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_DETECTOR_H_

// Turns the over-use estimator's offset, scaled by the number of deltas,
// into a verdict against a threshold that adapts to the offsets seen (unless
// "WebRTC-AdaptiveBweThreshold" is "Disabled"). Over-use is declared only
// after it lasted overusing_time_threshold ms and more than one sample. No
// locks: the owner serialises calls.

#include <cstdint>

#include "media_engine2/webrtc/modules/remote_bitrate_estimator/bwe_defines.h"

namespace webrtc {

bool AdaptiveThresholdExperimentIsDisabled();
// "Enabled-<k_up>,<k_down>"; false (outputs untouched) when it does not parse.
bool ReadExperimentConstants(double* k_up, double* k_down);

class OveruseDetector {
 public:
  // Fixed settings, read from no field trial.
  struct Settings {
    bool adaptive_threshold = true;
    double k_up = 0.0087;
    double k_down = 0.039;
    double overusing_time_threshold_ms = 10;
  };

  // Settings from the "WebRTC-AdaptiveBweThreshold" field trial.
  OveruseDetector();
  explicit OveruseDetector(const Settings& settings);
  virtual ~OveruseDetector();
  OveruseDetector(const OveruseDetector&) = delete;
  OveruseDetector& operator=(const OveruseDetector&) = delete;

  // `offset` and `timestamp_delta` in ms.
  BandwidthUsage Detect(double offset, double timestamp_delta, int num_of_deltas, int64_t now_ms);
  BandwidthUsage State() const { return hypothesis_; }

  double threshold() const { return threshold_; }
  double k_up() const { return k_up_; }
  double k_down() const { return k_down_; }

 private:
  void UpdateThreshold(double modified_offset, int64_t now_ms);

  const bool in_experiment_;
  double k_up_ = 0.0087;
  double k_down_ = 0.039;
  double overusing_time_threshold_ = 100;
  double threshold_ = 12.5;
  int64_t last_update_ms_ = -1;
  double prev_offset_ = 0.0;
  double time_over_using_ = -1;
  int overuse_counter_ = 0;
  BandwidthUsage hypothesis_ = BandwidthUsage::kBwNormal;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_DETECTOR_H_
