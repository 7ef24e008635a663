#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/alr_detector.h"

#include <memory>

#include "media_engine2/webrtc/logging/rtc_event_log/bwe_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "media_engine2/webrtc/rtc_base/experiments/alr_experiment.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {

AlrDetector::AlrDetector() : AlrDetector(nullptr) {}

AlrDetector::AlrDetector(RtcEventLog* event_log) : event_log_(event_log) {
  // Both trials set is a configuration mistake, not a reason to stop the
  // call: the screen-share settings, looked up first, apply.
  if (!AlrExperimentSettings::MaxOneFieldTrialEnabled()) {
    RTC_LOG(LS_ERROR) << "Both ALR field trials are set; using "
                      << AlrExperimentSettings::kScreenshareProbingBweExperimentName;
  }
  absl::optional<AlrExperimentSettings> settings = AlrExperimentSettings::CreateFromFieldTrial(
      AlrExperimentSettings::kScreenshareProbingBweExperimentName);
  if (!settings) {
    settings = AlrExperimentSettings::CreateFromFieldTrial(
        AlrExperimentSettings::kStrictPacingAndProbingExperimentName);
  }
  if (settings) {
    bandwidth_usage_percent_ = settings->alr_bandwidth_usage_percent;
    alr_start_budget_level_percent_ = settings->alr_start_budget_level_percent;
    alr_stop_budget_level_percent_ = settings->alr_stop_budget_level_percent;
  }
}

void AlrDetector::OnBytesSent(size_t bytes_sent, int64_t send_time_ms) {
  if (!last_send_time_ms_) {
    last_send_time_ms_ = send_time_ms;
    return;  // no interval yet to charge the first send to
  }
  const int64_t delta_time_ms = send_time_ms - *last_send_time_ms_;
  last_send_time_ms_ = send_time_ms;

  alr_budget_.UseBudget(bytes_sent);
  alr_budget_.IncreaseBudget(delta_time_ms);
  bool state_changed = false;
  const int level = alr_budget_.budget_level_percent();
  if (level > alr_start_budget_level_percent_ && !alr_started_time_ms_) {
    alr_started_time_ms_ = rtc::ClockNowMillis();
    state_changed = true;
  } else if (level < alr_stop_budget_level_percent_ && alr_started_time_ms_) {
    alr_started_time_ms_.reset();
    state_changed = true;
  }
  if (state_changed && event_log_ != nullptr) {
    event_log_->Log(std::make_unique<LogEventAlrState>(alr_started_time_ms_.has_value()));
  }
}

int64_t AlrDetector::IdleSendsWithoutChange(int64_t interval_ms, int64_t limit) const {
  if (!last_send_time_ms_ || limit <= 0) return 0;
  // The level after the k-th idle send; it never falls, as no bytes go out.
  const auto level_after = [this, interval_ms](int64_t k) {
    IntervalBudget budget = alr_budget_;
    budget.UseBudget(0);
    budget.IncreaseBudgetRepeatedly(interval_ms, k);
    return budget.budget_level_percent();
  };
  if (alr_started_time_ms_) {
    return level_after(1) < alr_stop_budget_level_percent_ ? 0 : limit;
  }
  if (level_after(limit) <= alr_start_budget_level_percent_) return limit;
  // The first send that starts the region, by bisection.
  int64_t low = 0;       // leaves it unchanged
  int64_t high = limit;  // starts it
  while (high - low > 1) {
    const int64_t middle = low + (high - low) / 2;
    if (level_after(middle) > alr_start_budget_level_percent_) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return high - 1;
}

void AlrDetector::OnIdleSends(int64_t interval_ms, int64_t count) {
  if (!last_send_time_ms_ || count <= 0) return;
  *last_send_time_ms_ += interval_ms * count;
  alr_budget_.UseBudget(0);
  alr_budget_.IncreaseBudgetRepeatedly(interval_ms, count);
}

void AlrDetector::SetEstimatedBitrate(int bitrate_bps) {
  const int64_t target_rate_kbps = int64_t{bitrate_bps} * bandwidth_usage_percent_ / 100000;
  alr_budget_.set_target_rate_kbps(static_cast<int>(target_rate_kbps));
}

absl::optional<int64_t> AlrDetector::GetApplicationLimitedRegionStartTime() const {
  return alr_started_time_ms_;
}

}  // namespace webrtc
