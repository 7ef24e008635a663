#include "media_engine2/webrtc/modules/video_coding/utility/quality_scaler.h"

#include <algorithm>
#include <utility>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {
constexpr size_t kMeasureWindow = 150;
constexpr size_t kMinFramesNeeded = 15;
constexpr int kFramedropPercentThreshold = 60;
}  // namespace

MovingAverage::MovingAverage(size_t window) : sum_history_(window + 1, 0) {}

void MovingAverage::AddSample(int sample) {
  ++count_;
  sum_ += sample;
  sum_history_[count_ % sum_history_.size()] = sum_;
}

size_t MovingAverage::Size() const {
  return static_cast<size_t>(std::min<uint64_t>(count_, sum_history_.size() - 1));
}

absl::optional<int> MovingAverage::GetAverage() const {
  const size_t n = Size();
  if (n == 0) return absl::nullopt;
  const int64_t older = sum_history_[(count_ - n) % sum_history_.size()];
  return static_cast<int>((sum_ - older) / static_cast<int64_t>(n));
}

void MovingAverage::Reset() {
  count_ = 0;
  sum_ = 0;
  std::fill(sum_history_.begin(), sum_history_.end(), 0);
}

// Reposts itself after every check; the scaler only sets the stop flag when
// it goes away, so a run still queued never touches a destroyed scaler. Lives
// on the scaler's task queue.
class QualityScaler::CheckQpTask : public rtc::PostedTask {
 public:
  explicit CheckQpTask(QualityScaler* scaler) : scaler_(scaler) {
    RTC_LOG(LS_INFO) << "Created CheckQpTask. Scheduling on queue...";
  }

  void Stop() {
    RTC_LOG(LS_INFO) << "Stopping QP Check task.";
    stop_ = true;
  }

  // Hands the task to the queue; the queue owns it from here.
  static void Schedule(std::unique_ptr<CheckQpTask> task) {
    QualityScaler* scaler = task->scaler_;
    scaler->Post(std::move(task), static_cast<uint32_t>(scaler->GetSamplingPeriodMs()));
  }

 private:
  bool Run() override {
    if (stop_) return true;  // the queue deletes the task
    scaler_->CheckQp();
    Schedule(std::unique_ptr<CheckQpTask>(this));
    return false;
  }

  QualityScaler* const scaler_;
  bool stop_ = false;
};

QualityScaler::QpSmoother::QpSmoother(float alpha, int64_t now_ms)
    : alpha_(alpha), last_sample_ms_(now_ms), smoother_(alpha) {}

absl::optional<int> QualityScaler::QpSmoother::GetAvg() const {
  const float value = smoother_.filtered();
  if (value == rtc::ExpFilter::kValueUndefined) return absl::nullopt;
  return static_cast<int>(value);
}

void QualityScaler::QpSmoother::Add(float sample, int64_t now_ms) {
  smoother_.Apply(static_cast<float>(now_ms - last_sample_ms_), sample);
  last_sample_ms_ = now_ms;
}

void QualityScaler::QpSmoother::Reset() { smoother_.Reset(alpha_); }

QualityScaler::QualityScaler(AdaptationObserverInterface* observer,
                             ScalingSettings::QpThresholds thresholds)
    : QualityScaler(observer, thresholds, kDefaultSamplingPeriodMs) {}

QualityScaler::QualityScaler(AdaptationObserverInterface* observer,
                             ScalingSettings::QpThresholds thresholds, int64_t sampling_period_ms,
                             Clock* clock, DelayedPoster poster)
    : observer_(observer),
      thresholds_(thresholds),
      sampling_period_ms_(sampling_period_ms),
      clock_(clock != nullptr ? clock : RealTimeClock()),
      poster_(std::move(poster)),
      average_qp_(kMeasureWindow),
      framedrop_percent_media_opt_(kMeasureWindow),
      framedrop_percent_all_(kMeasureWindow),
      experiment_enabled_(QualityScalingExperiment::Enabled()) {
  if (experiment_enabled_) {
    config_ = QualityScalingExperiment::GetConfig();
    qp_smoother_high_ = std::make_unique<QpSmoother>(config_.alpha_high, NowMs());
    qp_smoother_low_ = std::make_unique<QpSmoother>(config_.alpha_low, NowMs());
  }
  auto task = std::make_unique<CheckQpTask>(this);
  check_qp_task_ = task.get();
  CheckQpTask::Schedule(std::move(task));
  RTC_LOG(LS_INFO) << "QP thresholds: low: " << thresholds_.low << ", high: " << thresholds_.high;
}

QualityScaler::~QualityScaler() { check_qp_task_->Stop(); }

void QualityScaler::Post(std::unique_ptr<rtc::PostedTask> task, uint32_t delay_ms) {
  if (poster_) {
    poster_(std::move(task), delay_ms);
    return;
  }
  rtc::TaskQueue* queue = rtc::TaskQueue::Current();
  if (queue == nullptr) {
    // Off a queue there is nowhere to run checks; the task is simply dropped.
    RTC_LOG(LS_WARNING) << "Quality scaler created off a task queue; no QP checks.";
    return;
  }
  queue->PostDelayed(std::move(task), delay_ms);
}

int64_t QualityScaler::NowMs() const { return clock_->TimeInMilliseconds(); }

int64_t QualityScaler::GetSamplingPeriodMs() const {
  if (fast_rampup_) return sampling_period_ms_;
  if (experiment_enabled_ && !observed_enough_frames_) return sampling_period_ms_ / 2;
  return static_cast<int64_t>(static_cast<float>(sampling_period_ms_));
}

void QualityScaler::ReportDroppedFrameByMediaOpt() {
  framedrop_percent_media_opt_.AddSample(100);
  framedrop_percent_all_.AddSample(100);
}

void QualityScaler::ReportDroppedFrameByEncoder() { framedrop_percent_all_.AddSample(100); }

void QualityScaler::ReportQp(int qp) {
  framedrop_percent_media_opt_.AddSample(0);
  framedrop_percent_all_.AddSample(0);
  average_qp_.AddSample(qp);
  const int64_t now_ms = NowMs();
  if (qp_smoother_high_) qp_smoother_high_->Add(static_cast<float>(qp), now_ms);
  if (qp_smoother_low_) qp_smoother_low_->Add(static_cast<float>(qp), now_ms);
}

void QualityScaler::CheckQp() {
  const MovingAverage& drops =
      config_.use_all_drop_reasons ? framedrop_percent_all_ : framedrop_percent_media_opt_;
  if (drops.Size() < kMinFramesNeeded) {
    observed_enough_frames_ = false;
    return;
  }
  observed_enough_frames_ = true;
  const absl::optional<int> drop_rate = drops.GetAverage();
  if (drop_rate && *drop_rate >= kFramedropPercentThreshold) {
    RTC_LOG(LS_INFO) << "Reporting high QP, framedrop percent " << *drop_rate;
    ReportQpHigh();
    return;
  }
  const absl::optional<int> avg_qp_high =
      qp_smoother_high_ ? qp_smoother_high_->GetAvg() : average_qp_.GetAverage();
  const absl::optional<int> avg_qp_low =
      qp_smoother_low_ ? qp_smoother_low_->GetAvg() : average_qp_.GetAverage();
  if (!avg_qp_high || !avg_qp_low) return;
  RTC_LOG(LS_INFO) << "Checking average QP " << *avg_qp_high << " (" << *avg_qp_low << ").";
  if (*avg_qp_high > thresholds_.high) {
    ReportQpHigh();
  } else if (*avg_qp_low <= thresholds_.low) {
    ReportQpLow();
  }
}

void QualityScaler::ReportQpLow() {
  ClearSamples();
  observer_->AdaptUp(AdaptationObserverInterface::kQuality);
}

void QualityScaler::ReportQpHigh() {
  ClearSamples();
  observer_->AdaptDown(AdaptationObserverInterface::kQuality);
  // From the first downscale on, checks may come faster while samples are few.
  fast_rampup_ = false;
}

void QualityScaler::ClearSamples() {
  framedrop_percent_media_opt_.Reset();
  framedrop_percent_all_.Reset();
  average_qp_.Reset();
  if (qp_smoother_high_) qp_smoother_high_->Reset();
  if (qp_smoother_low_) qp_smoother_low_->Reset();
}

}  // namespace webrtc
