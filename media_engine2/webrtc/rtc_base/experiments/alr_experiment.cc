#include "media_engine2/webrtc/rtc_base/experiments/alr_experiment.h"

#include <cstring>
#include <string>

#include "media_engine2/webrtc/rtc_base/experiments/trial_value_scanner.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {

constexpr char AlrExperimentSettings::kScreenshareProbingBweExperimentName[];
constexpr char AlrExperimentSettings::kStrictPacingAndProbingExperimentName[];

namespace {
constexpr char kDogfoodSuffix[] = "_Dogfood";
constexpr char kDefaultProbingScreenshareBweSettings[] = "1.0,2875,80,40,-60,3";
}  // namespace

bool AlrExperimentSettings::MaxOneFieldTrialEnabled() {
  return FindFieldTrial(kStrictPacingAndProbingExperimentName).empty() ||
         FindFieldTrial(kScreenshareProbingBweExperimentName).empty();
}

absl::optional<AlrExperimentSettings> AlrExperimentSettings::CreateFromFieldTrial(
    const char* experiment_name) {
  std::string group = FindFieldTrial(experiment_name);
  const size_t suffix_length = std::strlen(kDogfoodSuffix);
  if (group.size() >= suffix_length &&
      group.compare(group.size() - suffix_length, suffix_length, kDogfoodSuffix) == 0) {
    group.resize(group.size() - suffix_length);
  }
  if (std::strcmp(experiment_name, kScreenshareProbingBweExperimentName) == 0 &&
      group != "Disabled") {
    group = kDefaultProbingScreenshareBweSettings;
  }
  if (group.empty()) return absl::nullopt;

  AlrExperimentSettings settings;
  TrialValueScanner scan(group);
  const bool parsed = scan.Float(&settings.pacing_factor) && scan.Literal(",") &&
                      scan.Int64(&settings.max_paced_queue_time) && scan.Literal(",") &&
                      scan.Int(&settings.alr_bandwidth_usage_percent) && scan.Literal(",") &&
                      scan.Int(&settings.alr_start_budget_level_percent) && scan.Literal(",") &&
                      scan.Int(&settings.alr_stop_budget_level_percent) && scan.Literal(",") &&
                      scan.Int(&settings.group_id);
  if (!parsed) {
    RTC_LOG(LS_INFO) << "Failed to parse ALR experiment: " << experiment_name;
    return absl::nullopt;
  }
  RTC_LOG(LS_INFO) << "Using ALR experiment settings: pacing factor: " << settings.pacing_factor
                   << ", max pacer queue length: " << settings.max_paced_queue_time
                   << ", ALR bandwidth usage percent: " << settings.alr_bandwidth_usage_percent
                   << ", ALR start budget level percent: "
                   << settings.alr_start_budget_level_percent
                   << ", ALR end budget level percent: " << settings.alr_stop_budget_level_percent
                   << ", ALR experiment group ID: " << settings.group_id;
  return settings;
}

}  // namespace webrtc
