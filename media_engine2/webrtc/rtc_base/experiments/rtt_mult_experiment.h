#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_EXPERIMENTS_RTT_MULT_EXPERIMENT_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_EXPERIMENTS_RTT_MULT_EXPERIMENT_H_

// The share of the round-trip time that the video receiver's jitter logic
// adds to its delay, from the trial "WebRTC-RttMult" ("Enabled-<float>").
// Every call reads the trial again; any thread.

namespace webrtc {

class RttMultExperiment {
 public:
  static bool RttMultEnabled();
  // The trial's value clamped to [0, 1]; 0 (logged) when it is absent or
  // does not parse.
  static float GetRttMultValue();
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_EXPERIMENTS_RTT_MULT_EXPERIMENT_H_
