#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_EXPERIMENTS_ALR_EXPERIMENT_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_EXPERIMENTS_ALR_EXPERIMENT_H_

// Settings of the application-limited-region (ALR) experiments, read from a
// field trial whose value is "pacing factor,max queue ms,usage %,start %,
// stop %,group id" (an optional "_Dogfood" suffix is ignored). Every call
// reads the trial again; any thread.

#include <cstdint>

#include "absl/types/optional.h"

namespace webrtc {

struct AlrExperimentSettings {
  // Screen-share probing: on by default; only the value "Disabled" turns it
  // off, and any other value is replaced by the built-in settings.
  static constexpr char kScreenshareProbingBweExperimentName[] = "WebRTC-ProbingScreenshareBwe";
  static constexpr char kStrictPacingAndProbingExperimentName[] = "WebRTC-StrictPacingAndProbing";

  // The settings of trial `experiment_name`; none when the trial is absent or
  // its value does not parse (logged).
  static absl::optional<AlrExperimentSettings> CreateFromFieldTrial(const char* experiment_name);
  // False only when both ALR trials have a value, whatever the values are.
  static bool MaxOneFieldTrialEnabled();

  float pacing_factor = 0;
  int64_t max_paced_queue_time = 0;  // ms
  int alr_bandwidth_usage_percent = 0;
  int alr_start_budget_level_percent = 0;
  int alr_stop_budget_level_percent = 0;
  // Tells apart groups of an experiment that share the same settings.
  int group_id = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_EXPERIMENTS_ALR_EXPERIMENT_H_
