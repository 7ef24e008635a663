#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_OVERUSE_FRAME_DETECTOR_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_OVERUSE_FRAME_DETECTOR_H_

// Estimates how much of the available frame time the encoder spends
// encoding (the encode usage, in percent) and, every 5 s, asks the video
// stream encoder to adapt down or up for CPU reasons. Two estimators sit
// behind one face: the classic one on capture and send times, and a
// filtered one on measured encode durations; a field trial can wrap either
// in a simulator of overuse and underuse periods.
//
// Thread: the encoder's task queue ("EncoderQueue") owns it, the check task
// included; encode results from codec threads are posted there first.

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/video_coding/utility/quality_scaler.h"
#include "media_engine2/webrtc/rtc_base/exp_filter.h"

namespace webrtc {

class Clock;
class EncoderStatsObserver;
class VideoFrame;

struct CpuOveruseOptions {
  int low_encode_usage_threshold_percent = 42;   // below: underuse
  int high_encode_usage_threshold_percent = 85;  // at or above: towards overuse
  // A longer gap between captured frames resets the estimate.
  int frame_timeout_interval_ms = 1500;
  // The classic estimator answers its start value until this many samples.
  int min_frame_samples = 120;
  // The first this-many checks never act.
  int min_process_count = 3;
  int high_threshold_consecutive_count = 2;
  // 0: classic estimator; above 0: filtered estimator with this time constant.
  int filter_time_ms = 0;
};

class OveruseFrameDetector {
 public:
  // How one estimator turns frame timings into a usage.
  class UsageEstimator {
   public:
    virtual ~UsageEstimator() = default;
    virtual void Reset() = 0;
    virtual void SetMaxSampleDiffMs(float diff_ms) = 0;
    virtual void FrameCaptured(const VideoFrame& frame, int64_t time_when_first_seen_us,
                               int64_t last_capture_time_us) = 0;
    // The frame's encode duration when one became known.
    virtual absl::optional<int> FrameSent(uint32_t timestamp, int64_t time_sent_in_us,
                                          int64_t capture_time_us,
                                          absl::optional<int> encode_duration_us) = 0;
    virtual int Value() = 0;
  };

  // `metrics_observer` may be null; `clock` null uses the real-time clock.
  explicit OveruseFrameDetector(EncoderStatsObserver* metrics_observer, Clock* clock = nullptr);
  virtual ~OveruseFrameDetector();
  OveruseFrameDetector(const OveruseFrameDetector&) = delete;
  OveruseFrameDetector& operator=(const OveruseFrameDetector&) = delete;

  // Posts the periodic check to the current task queue (first run after
  // 100 ms). Without a current queue no check runs; CheckForOveruse can
  // still be called directly.
  void StartCheckForOveruse(const CpuOveruseOptions& options,
                            AdaptationObserverInterface* observer);
  // The check task is detached and ends at its next run; the detector may
  // be destroyed right after.
  void StopCheckForOveruse();

  virtual void OnTargetFramerateUpdated(int framerate_fps);

  void FrameCaptured(const VideoFrame& frame, int64_t time_when_first_seen_us);
  void FrameSent(uint32_t timestamp, int64_t time_sent_in_us, int64_t capture_time_us,
                 absl::optional<int> encode_duration_us);

  // One check: adapts through `observer` on overuse or underuse.
  void CheckForOveruse(AdaptationObserverInterface* observer);

  absl::optional<int> encode_usage_percent() const { return encode_usage_percent_; }
  int current_rampup_delay_ms() const { return current_rampup_delay_ms_; }

  // The estimator for `options`, wrapped in the simulator when the field
  // trial asks for one. `clock` times the simulator's periods.
  static std::unique_ptr<UsageEstimator> CreateEstimator(const CpuOveruseOptions& options,
                                                         Clock* clock);

 private:
  class CheckOveruseTask;

  bool FrameTimeoutDetected(int64_t now_us) const;
  bool FrameSizeChanged(int num_pixels) const;
  void ResetAll(int num_pixels);
  bool IsOverusing(int usage_percent);
  bool IsUnderusing(int usage_percent, int64_t time_now_ms);

  Clock* const clock_;
  CheckOveruseTask* check_overuse_task_ = nullptr;
  CpuOveruseOptions options_;
  EncoderStatsObserver* const metrics_observer_;
  absl::optional<int> encode_usage_percent_;
  int64_t num_process_times_ = 0;
  int64_t last_capture_time_us_ = -1;
  int num_pixels_ = 0;
  int max_framerate_ = 30;
  int64_t last_overuse_time_ms_ = -1;
  int checks_above_threshold_ = 0;
  int num_overuse_detections_ = 0;
  int64_t last_rampup_time_ms_ = -1;
  bool in_quick_rampup_ = false;
  int current_rampup_delay_ms_;
  std::unique_ptr<UsageEstimator> usage_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_OVERUSE_FRAME_DETECTOR_H_
