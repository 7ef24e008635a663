#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_QUALITY_SCALER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_QUALITY_SCALER_H_

// Watches encoded QPs and dropped frames and asks its observer for a smaller
// picture when quality is poor, a larger one when there is headroom.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/rtc_base/exp_filter.h"
#include "media_engine2/webrtc/rtc_base/experiments/quality_scaling_experiment.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

// The video stream encoder's side of resolution changes.
class AdaptationObserverInterface {
 public:
  enum AdaptReason { kQuality = 0, kCpu = 1 };
  virtual void AdaptUp(AdaptReason reason) = 0;
  virtual void AdaptDown(AdaptReason reason) = 0;

 protected:
  virtual ~AdaptationObserverInterface() = default;
};

// Average of the last `window` samples, in O(1) per sample.
class MovingAverage {
 public:
  explicit MovingAverage(size_t window);
  void AddSample(int sample);
  absl::optional<int> GetAverage() const;
  size_t Size() const;
  void Reset();

 private:
  uint64_t count_ = 0;
  int64_t sum_ = 0;
  // Entry (count % (window + 1)) holds the sum after sample number count.
  std::vector<int64_t> sum_history_;
};

// Owned by the video stream encoder and used only on its task queue: the
// reports, the periodic check and destruction all run there.
class QualityScaler {
 public:
  // Schedules `task` to run after `delay_ms` on the scaler's queue. The
  // default posts to the calling task queue.
  using DelayedPoster =
      std::function<void(std::unique_ptr<rtc::PostedTask> task, uint32_t delay_ms)>;

  static constexpr int64_t kDefaultSamplingPeriodMs = 1200;

  QualityScaler(AdaptationObserverInterface* observer, ScalingSettings::QpThresholds thresholds);
  QualityScaler(AdaptationObserverInterface* observer, ScalingSettings::QpThresholds thresholds,
                int64_t sampling_period_ms, Clock* clock = nullptr, DelayedPoster poster = nullptr);
  ~QualityScaler();
  QualityScaler(const QualityScaler&) = delete;
  QualityScaler& operator=(const QualityScaler&) = delete;

  void ReportQp(int qp);
  void ReportDroppedFrameByMediaOpt();
  void ReportDroppedFrameByEncoder();

  // The delay before the next check.
  int64_t GetSamplingPeriodMs() const;

 private:
  class CheckQpTask;
  class QpSmoother {
   public:
    QpSmoother(float alpha, int64_t now_ms);
    absl::optional<int> GetAvg() const;
    void Add(float sample, int64_t now_ms);
    void Reset();

   private:
    const float alpha_;
    int64_t last_sample_ms_;
    rtc::ExpFilter smoother_;
  };

  void CheckQp();
  void ReportQpLow();
  void ReportQpHigh();
  void ClearSamples();
  void Post(std::unique_ptr<rtc::PostedTask> task, uint32_t delay_ms);
  int64_t NowMs() const;

  CheckQpTask* check_qp_task_ = nullptr;
  AdaptationObserverInterface* const observer_;
  const ScalingSettings::QpThresholds thresholds_;
  const int64_t sampling_period_ms_;
  Clock* const clock_;
  const DelayedPoster poster_;
  bool fast_rampup_ = true;
  MovingAverage average_qp_;
  MovingAverage framedrop_percent_media_opt_;
  MovingAverage framedrop_percent_all_;
  const bool experiment_enabled_;
  QualityScalingExperiment::Config config_;
  std::unique_ptr<QpSmoother> qp_smoother_high_;
  std::unique_ptr<QpSmoother> qp_smoother_low_;
  bool observed_enough_frames_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_QUALITY_SCALER_H_
