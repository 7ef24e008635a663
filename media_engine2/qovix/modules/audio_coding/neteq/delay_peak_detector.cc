#include "media_engine2/qovix/modules/audio_coding/neteq/delay_peak_detector.h"

#include <algorithm>

#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {

DelayPeakDetector::DelayPeakDetector(const TickTimer* tick_timer)
    : tick_timer_(tick_timer),
      frame_length_change_experiment_(
          field_trial::IsEnabled("WebRTC-Audio-NetEqFramelengthExperiment")) {
  Reset();
}

DelayPeakDetector::~DelayPeakDetector() = default;

void DelayPeakDetector::Reset() {
  peak_period_stopwatch_.reset();
  peak_found_ = false;
  peak_history_.clear();
}

void DelayPeakDetector::SetPacketAudioLength(int length_ms) {
  if (length_ms > 0) {
    peak_detection_threshold_ = kPeakHeightMs / length_ms;
    if (frame_length_change_experiment_) {
      peak_detection_threshold_ = std::max(2, peak_detection_threshold_);
    }
  }
  if (frame_length_change_experiment_) {
    peak_history_.clear();
  }
}

int DelayPeakDetector::MaxPeakHeight() const {
  int max_height = -1;
  for (const Peak& peak : peak_history_) {
    max_height = std::max(max_height, peak.peak_height_packets);
  }
  return max_height;
}

int DelayPeakDetector::SecondMaxPeakHeight() const {
  const int max_height = MaxPeakHeight();
  int second = -1;
  for (const Peak& peak : peak_history_) {
    if (peak.peak_height_packets < max_height) {
      second = std::max(second, peak.peak_height_packets);
    }
  }
  return second == -1 ? max_height : second;
}

uint64_t DelayPeakDetector::MaxPeakPeriod() const {
  uint64_t max_period = 0;
  for (const Peak& peak : peak_history_) {
    max_period = std::max(max_period, peak.period_ms);
  }
  return max_period;
}

bool DelayPeakDetector::Update(int inter_arrival_time, int target_level) {
  if (inter_arrival_time > target_level + peak_detection_threshold_ ||
      inter_arrival_time > 2 * target_level) {
    if (!peak_period_stopwatch_) {
      // The first peak: only start timing.
      peak_period_stopwatch_ = tick_timer_->GetNewStopwatch();
    } else {
      const uint64_t elapsed_ms = peak_period_stopwatch_->ElapsedMs();
      if (elapsed_ms > 0) {
        if (elapsed_ms <= kMaxPeakPeriodMs) {
          peak_history_.push_back({elapsed_ms, inter_arrival_time});
          while (peak_history_.size() > kMaxNumPeaks) {
            peak_history_.pop_front();
          }
          peak_period_stopwatch_ = tick_timer_->GetNewStopwatch();
        } else if (elapsed_ms <= 2 * kMaxPeakPeriodMs) {
          // Too long for a period, but not so long that the history is stale.
          peak_period_stopwatch_ = tick_timer_->GetNewStopwatch();
        } else {
          Reset();
        }
      }
    }
  }
  return CheckPeakConditions();
}

bool DelayPeakDetector::CheckPeakConditions() {
  peak_found_ = peak_history_.size() >= kMinPeaksToTrigger && peak_period_stopwatch_ &&
                peak_period_stopwatch_->ElapsedMs() <= 2 * MaxPeakPeriod();
  return peak_found_;
}

}  // namespace webrtc
