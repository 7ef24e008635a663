#include "media_engine2/webrtc/rtc_base/experiments/rtt_mult_experiment.h"

#include <algorithm>
#include <string>

#include "media_engine2/webrtc/rtc_base/experiments/trial_value_scanner.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {

namespace {
constexpr char kRttMultExperiment[] = "WebRTC-RttMult";
}  // namespace

bool RttMultExperiment::RttMultEnabled() { return field_trial::IsEnabled(kRttMultExperiment); }

float RttMultExperiment::GetRttMultValue() {
  const std::string group = FindFieldTrial(kRttMultExperiment);
  if (group.empty()) {
    RTC_LOG(LS_WARNING) << "Could not find rtt_mult_experiment.";
    return 0.0f;
  }
  float value = 0;
  TrialValueScanner scan(group);
  if (!scan.Literal("Enabled-") || !scan.Float(&value)) {
    RTC_LOG(LS_WARNING) << "Invalid number of parameters provided.";
    return 0.0f;
  }
  return std::min(std::max(value, 0.0f), 1.0f);
}

}  // namespace webrtc
