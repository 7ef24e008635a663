#include "media_engine2/qovix/call/receive_time_calculator.h"

#include <cstdio>
#include <string>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {
constexpr char kTrialName[] = "WebRTC-BweReceiveTimeCorrection";
}  // namespace

std::unique_ptr<ReceiveTimeCalculator> ReceiveTimeCalculator::CreateFromFieldTrial() {
  const std::string value = field_trial::FindFullName(kTrialName);
  if (value.compare(0, 7, "Enabled") != 0) return nullptr;
  int min_step_ms = 0;
  int max_diff_ms = 0;
  if (std::sscanf(value.c_str(), "Enabled,%d,%d", &min_step_ms, &max_diff_ms) != 2) {
    RTC_LOG(LS_WARNING) << "Invalid number of parameters provided.";
    return nullptr;
  }
  return std::make_unique<ReceiveTimeCalculator>(int64_t{min_step_ms} * 1000,
                                                 int64_t{max_diff_ms} * 1000);
}

ReceiveTimeCalculator::ReceiveTimeCalculator(int64_t min_delta_us, int64_t max_delta_diff_us)
    : min_delta_us_(min_delta_us), max_delta_diff_us_(max_delta_diff_us) {}

int64_t ReceiveTimeCalculator::ReconcileReceiveTimes(int64_t packet_time_us,
                                                     int64_t clock_time_us) {
  if (!offset_us_) {
    offset_us_ = clock_time_us - packet_time_us;
  } else {
    const int64_t packet_delta = packet_time_us - last_packet_time_us_;
    const int64_t clock_delta = clock_time_us - last_clock_time_us_;
    const int64_t delta_diff = packet_delta - clock_delta;
    if (packet_delta < min_delta_us_ || delta_diff > max_delta_diff_us_) {
      RTC_LOG(LS_WARNING) << "Received a clock jump of " << delta_diff << " resetting offset";
      offset_us_ = clock_time_us - packet_time_us;
    }
  }
  last_packet_time_us_ = packet_time_us;
  last_clock_time_us_ = clock_time_us;
  return packet_time_us + *offset_us_;
}

}  // namespace webrtc
