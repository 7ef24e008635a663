#include "media_engine2/webrtc/video/overuse_frame_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"
#include "media_engine2/webrtc/video/encoder_stats_observer.h"

namespace webrtc {
namespace {

constexpr int64_t kCheckForOveruseIntervalMs = 5000;
constexpr int64_t kTimeToFirstCheckForOveruseMs = 100;
constexpr int kQuickRampUpDelayMs = 10 * 1000;
constexpr int kStandardRampUpDelayMs = 40 * 1000;
constexpr int kMaxRampUpDelayMs = 240 * 1000;
constexpr double kRampUpBackoffFactor = 2.0;
constexpr int kMaxOverusesBeforeApplyRampupDelay = 4;
constexpr int kMinFramerate = 7;
constexpr int kMaxFramerate = 30;
constexpr float kMaxSampleDiffMarginFactor = 1.35f;
constexpr float kDefaultSampleDiffMs = 1000.0f / 30.0f;

// Capture-to-send times over the capture spacing, both exponentially
// filtered.
class SendProcessingUsage1 : public OveruseFrameDetector::UsageEstimator {
 public:
  explicit SendProcessingUsage1(const CpuOveruseOptions& options)
      : options_(options),
        filtered_processing_ms_(kWeightFactorProcessing),
        filtered_frame_diff_ms_(kWeightFactorFrameDiff) {
    Reset();
  }

  void Reset() override {
    frame_timing_.clear();
    count_ = 0;
    last_processed_capture_time_us_ = -1;
    max_sample_diff_ms_ = kDefaultSampleDiffMs * kMaxSampleDiffMarginFactor;
    filtered_frame_diff_ms_.Reset(kWeightFactorFrameDiff);
    filtered_frame_diff_ms_.Apply(1.0f, kInitialSampleDiffMs);
    filtered_processing_ms_.Reset(kWeightFactorProcessing);
    filtered_processing_ms_.Apply(1.0f, InitialProcessingMs());
  }

  void SetMaxSampleDiffMs(float diff_ms) override { max_sample_diff_ms_ = diff_ms; }

  void FrameCaptured(const VideoFrame& frame, int64_t time_when_first_seen_us,
                     int64_t last_capture_time_us) override {
    if (last_capture_time_us != -1) {
      AddCaptureSample(1e-3f * static_cast<float>(time_when_first_seen_us - last_capture_time_us));
    }
    frame_timing_.push_back(
        FrameTiming{frame.timestamp_us(), frame.timestamp(), time_when_first_seen_us, -1});
  }

  absl::optional<int> FrameSent(uint32_t timestamp, int64_t time_sent_in_us,
                                int64_t /*capture_time_us*/,
                                absl::optional<int> /*encode_duration_us*/) override {
    absl::optional<int> encode_duration_us;
    for (FrameTiming& timing : frame_timing_) {
      if (timing.timestamp == timestamp) {
        timing.last_send_us = time_sent_in_us;
        break;
      }
    }
    // Frames older than a second have seen all their layers sent.
    constexpr int64_t kProcessingTimeUs = 1000 * 1000;
    while (!frame_timing_.empty()) {
      const FrameTiming timing = frame_timing_.front();
      if (time_sent_in_us - timing.capture_us < kProcessingTimeUs) break;
      if (timing.last_send_us != -1) {
        encode_duration_us = static_cast<int>(timing.last_send_us - timing.capture_us);
        if (last_processed_capture_time_us_ != -1) {
          const int64_t diff_ms = (timing.capture_us - last_processed_capture_time_us_) / 1000;
          AddSample(1e-3f * static_cast<float>(*encode_duration_us), static_cast<float>(diff_ms));
        }
        last_processed_capture_time_us_ = timing.capture_us;
      }
      frame_timing_.pop_front();
    }
    return encode_duration_us;
  }

  int Value() override {
    if (count_ < static_cast<uint64_t>(options_.min_frame_samples)) {
      return static_cast<int>(InitialUsageInPercent() + 0.5f);
    }
    float frame_diff_ms = std::max(filtered_frame_diff_ms_.filtered(), 1.0f);
    frame_diff_ms = std::min(frame_diff_ms, max_sample_diff_ms_);
    const float encode_usage_percent = 100.0f * filtered_processing_ms_.filtered() / frame_diff_ms;
    return static_cast<int>(encode_usage_percent + 0.5f);
  }

 private:
  struct FrameTiming {
    int64_t capture_time_us;
    uint32_t timestamp;
    int64_t capture_us;  // when the detector first saw the frame
    int64_t last_send_us;
  };

  static constexpr float kWeightFactorFrameDiff = 0.998f;
  static constexpr float kWeightFactorProcessing = 0.995f;
  static constexpr float kInitialSampleDiffMs = 40.0f;

  void AddCaptureSample(float sample_ms) {
    const float exp = std::min(sample_ms / kDefaultSampleDiffMs, 7.0f);
    filtered_frame_diff_ms_.Apply(exp, sample_ms);
  }
  void AddSample(float processing_ms, float diff_last_sample_ms) {
    ++count_;
    const float exp = std::min(diff_last_sample_ms / kDefaultSampleDiffMs, 7.0f);
    filtered_processing_ms_.Apply(exp, processing_ms);
  }
  float InitialUsageInPercent() const {
    return static_cast<float>(options_.low_encode_usage_threshold_percent +
                              options_.high_encode_usage_threshold_percent) *
           0.5f;
  }
  float InitialProcessingMs() const {
    return InitialUsageInPercent() * kInitialSampleDiffMs / 100.0f;
  }

  const CpuOveruseOptions options_;
  std::list<FrameTiming> frame_timing_;
  uint64_t count_ = 0;
  int64_t last_processed_capture_time_us_ = -1;
  float max_sample_diff_ms_ = 0.0f;
  rtc::ExpFilter filtered_processing_ms_;
  rtc::ExpFilter filtered_frame_diff_ms_;
};

// A load estimate filtered over measured encode durations.
class SendProcessingUsage2 : public OveruseFrameDetector::UsageEstimator {
 public:
  explicit SendProcessingUsage2(const CpuOveruseOptions& options) : options_(options) { Reset(); }

  void Reset() override {
    prev_time_us_ = -1;
    load_estimate_ = (options_.low_encode_usage_threshold_percent +
                      options_.high_encode_usage_threshold_percent) /
                     200.0;
  }
  void SetMaxSampleDiffMs(float /*diff_ms*/) override {}
  void FrameCaptured(const VideoFrame& /*frame*/, int64_t /*time_when_first_seen_us*/,
                     int64_t /*last_capture_time_us*/) override {}

  absl::optional<int> FrameSent(uint32_t /*timestamp*/, int64_t /*time_sent_in_us*/,
                                int64_t capture_time_us,
                                absl::optional<int> encode_duration_us) override {
    if (encode_duration_us) {
      int duration_per_frame_us = DurationPerInputFrame(capture_time_us, *encode_duration_us);
      if (prev_time_us_ != -1) {
        // Layers of one picture may report out of order; never go back.
        if (capture_time_us < prev_time_us_) capture_time_us = prev_time_us_;
        AddSample(1e-6 * duration_per_frame_us, 1e-6 * (capture_time_us - prev_time_us_));
      }
      prev_time_us_ = capture_time_us;
    }
    return encode_duration_us;
  }

  int Value() override { return static_cast<int>(100.0 * load_estimate_ + 0.5); }

 private:
  static constexpr int64_t kMaxAgeUs = 2000 * 1000;

  void AddSample(double encode_time, double diff_time) {
    // diff_time is never negative: capture times were raised above.
    const double tau = 1e-3 * options_.filter_time_ms;
    const double e = diff_time / tau;
    double c;
    if (e < 0.0001) {
      c = (1 - e / 2) / tau;
    } else {
      c = -std::expm1(-e) / diff_time;
    }
    load_estimate_ = c * encode_time + std::exp(-e) * load_estimate_;
  }

  int DurationPerInputFrame(int64_t capture_time_us, int encode_time_us) {
    max_encode_time_per_input_frame_.erase(
        max_encode_time_per_input_frame_.begin(),
        max_encode_time_per_input_frame_.lower_bound(capture_time_us - kMaxAgeUs));
    auto inserted = max_encode_time_per_input_frame_.emplace(capture_time_us, encode_time_us);
    if (inserted.second) return encode_time_us;
    // Another layer of the same frame: only what it adds counts.
    int& longest = inserted.first->second;
    if (encode_time_us > longest) {
      const int increase = encode_time_us - longest;
      longest = encode_time_us;
      return increase;
    }
    return 0;
  }

  const CpuOveruseOptions options_;
  std::map<int64_t, int> max_encode_time_per_input_frame_;
  int64_t prev_time_us_ = -1;
  double load_estimate_ = 0.0;
};

// Reports made-up overuse and underuse periods in a cycle, for testing the
// adaptation end to end.
class OverdoseInjector : public OveruseFrameDetector::UsageEstimator {
 public:
  OverdoseInjector(std::unique_ptr<UsageEstimator> usage, Clock* clock, int64_t normal_period_ms,
                   int64_t overuse_period_ms, int64_t underuse_period_ms)
      : usage_(std::move(usage)),
        clock_(clock),
        normal_period_ms_(normal_period_ms),
        overuse_period_ms_(overuse_period_ms),
        underuse_period_ms_(underuse_period_ms) {
    RTC_LOG(LS_INFO) << "Simulating overuse with intervals " << normal_period_ms
                     << "ms normal mode, " << overuse_period_ms << "ms overuse mode.";
  }

  void Reset() override { usage_->Reset(); }
  void SetMaxSampleDiffMs(float diff_ms) override { usage_->SetMaxSampleDiffMs(diff_ms); }
  void FrameCaptured(const VideoFrame& frame, int64_t time_when_first_seen_us,
                     int64_t last_capture_time_us) override {
    usage_->FrameCaptured(frame, time_when_first_seen_us, last_capture_time_us);
  }
  absl::optional<int> FrameSent(uint32_t timestamp, int64_t time_sent_in_us,
                                int64_t capture_time_us,
                                absl::optional<int> encode_duration_us) override {
    return usage_->FrameSent(timestamp, time_sent_in_us, capture_time_us, encode_duration_us);
  }

  int Value() override {
    const int64_t now_ms = clock_->TimeInMilliseconds();
    if (last_toggling_ms_ == -1) {
      last_toggling_ms_ = now_ms;
    } else {
      switch (state_) {
        case State::kNormal:
          if (now_ms > last_toggling_ms_ + normal_period_ms_) {
            state_ = State::kOveruse;
            last_toggling_ms_ = now_ms;
            RTC_LOG(LS_INFO) << "Simulating CPU overuse.";
          }
          break;
        case State::kOveruse:
          if (now_ms > last_toggling_ms_ + overuse_period_ms_) {
            state_ = State::kUnderuse;
            last_toggling_ms_ = now_ms;
            RTC_LOG(LS_INFO) << "Simulating CPU underuse.";
          }
          break;
        case State::kUnderuse:
          if (now_ms > last_toggling_ms_ + underuse_period_ms_) {
            state_ = State::kNormal;
            last_toggling_ms_ = now_ms;
            RTC_LOG(LS_INFO) << "Actual CPU overuse measurements in effect.";
          }
          break;
      }
    }
    const int real_value = usage_->Value();
    switch (state_) {
      case State::kOveruse:
        return 250;
      case State::kUnderuse:
        return 5;
      default:
        return real_value;
    }
  }

 private:
  enum class State { kNormal, kOveruse, kUnderuse };

  const std::unique_ptr<UsageEstimator> usage_;
  Clock* const clock_;
  const int64_t normal_period_ms_;
  const int64_t overuse_period_ms_;
  const int64_t underuse_period_ms_;
  State state_ = State::kNormal;
  int64_t last_toggling_ms_ = -1;
};

}  // namespace

// Runs the detector's check every 5 s on the queue it was posted to. Stop
// only detaches it: the queue owns the task, which deletes itself at its
// next run, so the detector never waits for it.
class OveruseFrameDetector::CheckOveruseTask : public rtc::PostedTask {
 public:
  CheckOveruseTask(OveruseFrameDetector* detector, AdaptationObserverInterface* observer)
      : detector_(detector), observer_(observer) {}

  void Stop() {
    detector_ = nullptr;
    observer_ = nullptr;
  }

 private:
  bool Run() override {
    if (detector_ == nullptr) return true;  // detached: delete
    detector_->CheckForOveruse(observer_);
    rtc::TaskQueue::Current()->PostDelayed(std::unique_ptr<rtc::PostedTask>(this),
                                           kCheckForOveruseIntervalMs);
    return false;  // re-posted above
  }

  OveruseFrameDetector* detector_;
  AdaptationObserverInterface* observer_;
};

std::unique_ptr<OveruseFrameDetector::UsageEstimator> OveruseFrameDetector::CreateEstimator(
    const CpuOveruseOptions& options, Clock* clock) {
  std::unique_ptr<UsageEstimator> estimator;
  if (options.filter_time_ms > 0) {
    estimator = std::make_unique<SendProcessingUsage2>(options);
  } else {
    estimator = std::make_unique<SendProcessingUsage1>(options);
  }
  const std::string toggling_interval =
      field_trial::FindFullName("WebRTC-ForceSimulatedOveruseIntervalMs");
  if (toggling_interval.empty()) return estimator;
  int normal_period_ms = 0;
  int overuse_period_ms = 0;
  int underuse_period_ms = 0;
  if (sscanf(toggling_interval.c_str(), "%d-%d-%d", &normal_period_ms, &overuse_period_ms,
             &underuse_period_ms) != 3) {
    RTC_LOG(LS_WARNING) << "Malformed toggling interval: " << toggling_interval;
    return estimator;
  }
  if (normal_period_ms <= 0 || overuse_period_ms <= 0 || underuse_period_ms <= 0) {
    RTC_LOG(LS_WARNING) << "Invalid (non-positive) normal/overuse/underuse periods: "
                        << normal_period_ms << " / " << overuse_period_ms << " / "
                        << underuse_period_ms;
    return estimator;
  }
  return std::make_unique<OverdoseInjector>(std::move(estimator), clock, normal_period_ms,
                                            overuse_period_ms, underuse_period_ms);
}

OveruseFrameDetector::OveruseFrameDetector(EncoderStatsObserver* metrics_observer, Clock* clock)
    : clock_(clock != nullptr ? clock : RealTimeClock()),
      metrics_observer_(metrics_observer),
      current_rampup_delay_ms_(kStandardRampUpDelayMs) {}

OveruseFrameDetector::~OveruseFrameDetector() { StopCheckForOveruse(); }

void OveruseFrameDetector::StartCheckForOveruse(const CpuOveruseOptions& options,
                                                AdaptationObserverInterface* observer) {
  StopCheckForOveruse();
  options_ = options;
  // Forces a reset with the next frame.
  num_pixels_ = 0;
  usage_ = CreateEstimator(options_, clock_);
  rtc::TaskQueue* queue = rtc::TaskQueue::Current();
  if (queue == nullptr) return;
  auto task = std::make_unique<CheckOveruseTask>(this, observer);
  check_overuse_task_ = task.get();
  queue->PostDelayed(std::move(task), kTimeToFirstCheckForOveruseMs);
}

void OveruseFrameDetector::StopCheckForOveruse() {
  if (check_overuse_task_ != nullptr) {
    check_overuse_task_->Stop();
    check_overuse_task_ = nullptr;
  }
}

void OveruseFrameDetector::OnTargetFramerateUpdated(int framerate_fps) {
  max_framerate_ = std::min(kMaxFramerate, framerate_fps);
  if (usage_ == nullptr) return;
  const int spacing_ms = 1000 / std::max(kMinFramerate, max_framerate_);
  usage_->SetMaxSampleDiffMs(static_cast<float>(spacing_ms) * kMaxSampleDiffMarginFactor);
}

bool OveruseFrameDetector::FrameSizeChanged(int num_pixels) const {
  return num_pixels != num_pixels_;
}

bool OveruseFrameDetector::FrameTimeoutDetected(int64_t now_us) const {
  if (last_capture_time_us_ == -1) return false;
  return now_us - last_capture_time_us_ > int64_t{options_.frame_timeout_interval_ms} * 1000;
}

void OveruseFrameDetector::ResetAll(int num_pixels) {
  num_pixels_ = num_pixels;
  if (usage_ != nullptr) usage_->Reset();
  last_capture_time_us_ = -1;
  num_process_times_ = 0;
  encode_usage_percent_ = absl::nullopt;
  OnTargetFramerateUpdated(max_framerate_);
}

void OveruseFrameDetector::FrameCaptured(const VideoFrame& frame, int64_t time_when_first_seen_us) {
  if (usage_ == nullptr) usage_ = CreateEstimator(options_, clock_);
  const int num_pixels = frame.width() * frame.height();
  if (FrameSizeChanged(num_pixels) || FrameTimeoutDetected(time_when_first_seen_us)) {
    ResetAll(num_pixels);
  }
  usage_->FrameCaptured(frame, time_when_first_seen_us, last_capture_time_us_);
  last_capture_time_us_ = time_when_first_seen_us;
}

void OveruseFrameDetector::FrameSent(uint32_t timestamp, int64_t time_sent_in_us,
                                     int64_t capture_time_us,
                                     absl::optional<int> encode_duration_us) {
  if (usage_ == nullptr) return;
  const absl::optional<int> duration_us =
      usage_->FrameSent(timestamp, time_sent_in_us, capture_time_us, encode_duration_us);
  if (duration_us) {
    encode_usage_percent_ = usage_->Value();
    if (metrics_observer_ != nullptr) {
      metrics_observer_->OnEncodeTimeMeasured(*duration_us / 1000, *encode_usage_percent_);
    }
  }
}

void OveruseFrameDetector::CheckForOveruse(AdaptationObserverInterface* observer) {
  ++num_process_times_;
  if (num_process_times_ <= options_.min_process_count || !encode_usage_percent_) return;
  const int usage = *encode_usage_percent_;
  const int64_t now_ms = clock_->TimeInMilliseconds();

  if (IsOverusing(usage)) {
    // Going down right after going up means the step up was a mistake:
    // wait longer before the next one.
    const bool check_for_backoff = last_rampup_time_ms_ > last_overuse_time_ms_;
    if (check_for_backoff) {
      if (now_ms - last_rampup_time_ms_ < kStandardRampUpDelayMs ||
          num_overuse_detections_ > kMaxOverusesBeforeApplyRampupDelay) {
        current_rampup_delay_ms_ = static_cast<int>(
            std::min<double>(kRampUpBackoffFactor * current_rampup_delay_ms_, kMaxRampUpDelayMs));
      } else {
        current_rampup_delay_ms_ = kStandardRampUpDelayMs;
      }
    }
    last_overuse_time_ms_ = now_ms;
    in_quick_rampup_ = false;
    checks_above_threshold_ = 0;
    ++num_overuse_detections_;
    if (observer != nullptr) observer->AdaptDown(AdaptationObserverInterface::kCpu);
  } else if (IsUnderusing(usage, now_ms)) {
    last_rampup_time_ms_ = now_ms;
    in_quick_rampup_ = true;
    if (observer != nullptr) observer->AdaptUp(AdaptationObserverInterface::kCpu);
  }

  const int rampup_delay = in_quick_rampup_ ? kQuickRampUpDelayMs : current_rampup_delay_ms_;
  RTC_LOG(LS_VERBOSE) << " Frame stats: "
                      << " encode usage " << usage << " overuse detections "
                      << num_overuse_detections_ << " rampup delay " << rampup_delay;
}

bool OveruseFrameDetector::IsOverusing(int usage_percent) {
  if (usage_percent >= options_.high_encode_usage_threshold_percent) {
    ++checks_above_threshold_;
  } else {
    checks_above_threshold_ = 0;
  }
  return checks_above_threshold_ >= options_.high_threshold_consecutive_count;
}

bool OveruseFrameDetector::IsUnderusing(int usage_percent, int64_t time_now_ms) {
  const int delay = in_quick_rampup_ ? kQuickRampUpDelayMs : current_rampup_delay_ms_;
  if (time_now_ms < last_rampup_time_ms_ + delay) return false;
  return usage_percent < options_.low_encode_usage_threshold_percent;
}

}  // namespace webrtc
