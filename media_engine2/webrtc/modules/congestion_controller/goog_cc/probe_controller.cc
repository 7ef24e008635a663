#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/probe_controller.h"

#include <algorithm>
#include <atomic>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr int64_t kProbeClusterDurationUs = 15000;
constexpr int32_t kProbeClusterPacketCount = 5;
constexpr int64_t kDefaultMaxProbingBitrateBps = 5000000;
// A probe result must beat this share of the last probe to probe further.
constexpr int kRepeatedProbeMinPercentage = 70;
constexpr int64_t kMaxWaitingTimeForProbingResultMs = 1000;
constexpr int64_t kAlrPeriodicProbingIntervalMs = 5000;
constexpr double kBitrateDropThreshold = 0.66;
constexpr double kProbeFractionAfterDrop = 0.85;
constexpr double kProbeUncertainty = 0.05;
constexpr int64_t kBitrateDropTimeoutMs = 5000;
constexpr int64_t kMinTimeBetweenAlrProbesMs = 5000;
constexpr int64_t kAlrEndedTimeoutMs = 3000;

const char kRapidRecoveryTrial[] = "WebRTC-BweRapidRecoveryExperiment";

void AddCounts(std::atomic<metrics::RtcHistogram*>* slot, const char* name, int64_t sample) {
  metrics::HistogramAddCounts(slot, name, 1, 10000, 50, static_cast<int>(sample));
}

}  // namespace

ProbeController::ProbeController()
    : in_rapid_recovery_experiment_(FindFieldTrial(kRapidRecoveryTrial) == "Enabled") {}

std::vector<ProbeClusterConfig> ProbeController::SetBitrates(int64_t min_bitrate_bps,
                                                             int64_t start_bitrate_bps,
                                                             int64_t max_bitrate_bps,
                                                             int64_t at_time_ms) {
  if (start_bitrate_bps > 0) {
    start_bitrate_bps_ = start_bitrate_bps;
    estimated_bitrate_bps_ = start_bitrate_bps;
  } else if (start_bitrate_bps_ == 0) {
    start_bitrate_bps_ = min_bitrate_bps;
  }
  const int64_t old_max_bitrate_bps = max_bitrate_bps_;
  max_bitrate_bps_ = max_bitrate_bps;

  switch (state_) {
    case State::kInit:
      if (network_available_) {
        return InitiateProbing(at_time_ms, {3 * start_bitrate_bps_, 6 * start_bitrate_bps_}, true);
      }
      break;
    case State::kWaitingForProbingResult:
      break;
    case State::kProbingComplete:
      // A raised maximum above the estimate: probe it once, mid-call.
      if (estimated_bitrate_bps_ != 0 && old_max_bitrate_bps < max_bitrate_bps_ &&
          estimated_bitrate_bps_ < max_bitrate_bps_) {
        mid_call_probing_success_threshold_ =
            static_cast<int64_t>(std::min(estimated_bitrate_bps_ * 1.2, max_bitrate_bps_ * 0.9));
        mid_call_probing_waiting_for_result_ = true;
        mid_call_probing_bitrate_bps_ = max_bitrate_bps_;
        static std::atomic<metrics::RtcHistogram*> initiated{nullptr};
        AddCounts(&initiated, "WebRTC.BWE.MidCallProbing.Initiated", max_bitrate_bps_ / 1000);
        return InitiateProbing(at_time_ms, {max_bitrate_bps_}, false);
      }
      break;
  }
  return {};
}

std::vector<ProbeClusterConfig> ProbeController::OnMaxTotalAllocatedBitrate(
    int64_t max_total_allocated_bitrate, int64_t at_time_ms) {
  if (state_ == State::kProbingComplete &&
      max_total_allocated_bitrate != max_total_allocated_bitrate_ && estimated_bitrate_bps_ != 0 &&
      (max_bitrate_bps_ <= 0 || estimated_bitrate_bps_ < max_bitrate_bps_) &&
      estimated_bitrate_bps_ < max_total_allocated_bitrate) {
    max_total_allocated_bitrate_ = max_total_allocated_bitrate;
    return InitiateProbing(at_time_ms, {max_total_allocated_bitrate}, false);
  }
  return {};
}

std::vector<ProbeClusterConfig> ProbeController::OnNetworkAvailability(NetworkAvailability msg) {
  network_available_ = msg.network_available;
  if (!network_available_ && state_ == State::kWaitingForProbingResult) {
    state_ = State::kProbingComplete;
    min_bitrate_to_probe_further_bps_ = 0;
    return {};
  }
  if (network_available_ && state_ == State::kInit && start_bitrate_bps_ > 0) {
    const int64_t at_time_ms = (msg.at_time + 500) / 1000;
    return InitiateProbing(at_time_ms, {3 * start_bitrate_bps_, 6 * start_bitrate_bps_}, true);
  }
  return {};
}

std::vector<ProbeClusterConfig> ProbeController::SetEstimatedBitrate(int64_t bitrate_bps,
                                                                     int64_t at_time_ms) {
  if (mid_call_probing_waiting_for_result_ && bitrate_bps >= mid_call_probing_success_threshold_) {
    static std::atomic<metrics::RtcHistogram*> success{nullptr};
    static std::atomic<metrics::RtcHistogram*> probed{nullptr};
    AddCounts(&success, "WebRTC.BWE.MidCallProbing.Success", mid_call_probing_bitrate_bps_ / 1000);
    AddCounts(&probed, "WebRTC.BWE.MidCallProbing.ProbedKbps", bitrate_bps / 1000);
    mid_call_probing_waiting_for_result_ = false;
  }
  std::vector<ProbeClusterConfig> pending_probes;
  if (state_ == State::kWaitingForProbingResult) {
    RTC_LOG(LS_INFO) << "Measured bitrate: " << bitrate_bps
                     << " Minimum to probe further: " << min_bitrate_to_probe_further_bps_;
    if (min_bitrate_to_probe_further_bps_ != 0 && bitrate_bps > min_bitrate_to_probe_further_bps_) {
      pending_probes = InitiateProbing(at_time_ms, {2 * bitrate_bps}, true);
    }
  }
  if (bitrate_bps < kBitrateDropThreshold * estimated_bitrate_bps_) {
    time_of_last_large_drop_ms_ = at_time_ms;
    bitrate_before_last_large_drop_bps_ = estimated_bitrate_bps_;
  }
  estimated_bitrate_bps_ = bitrate_bps;
  return pending_probes;
}

void ProbeController::EnablePeriodicAlrProbing(bool enable) {
  enable_periodic_alr_probing_ = enable;
}

void ProbeController::SetAlrStartTimeMs(absl::optional<int64_t> alr_start_time) {
  alr_start_time_ms_ = alr_start_time;
}

void ProbeController::SetAlrEndedTimeMs(int64_t alr_end_time) { alr_end_time_ms_ = alr_end_time; }

std::vector<ProbeClusterConfig> ProbeController::RequestProbe(int64_t at_time_ms) {
  // Probe back to near the rate before a large drop, when it happened in or
  // just after an application-limited period (the drop may be an artefact of
  // sending little) or in the rapid-recovery experiment.
  const bool in_alr = alr_start_time_ms_.has_value();
  const bool alr_ended_recently =
      alr_end_time_ms_.has_value() && at_time_ms - *alr_end_time_ms_ < kAlrEndedTimeoutMs;
  if ((in_alr || alr_ended_recently || in_rapid_recovery_experiment_) &&
      state_ == State::kProbingComplete) {
    const uint32_t suggested_probe_bps =
        static_cast<uint32_t>(kProbeFractionAfterDrop * bitrate_before_last_large_drop_bps_);
    const uint32_t min_expected_probe_result_bps =
        static_cast<uint32_t>((1 - kProbeUncertainty) * suggested_probe_bps);
    const int64_t time_since_drop_ms = at_time_ms - time_of_last_large_drop_ms_;
    const int64_t time_since_probe_ms = at_time_ms - last_bwe_drop_probing_time_ms_;
    if (min_expected_probe_result_bps > estimated_bitrate_bps_ &&
        time_since_drop_ms < kBitrateDropTimeoutMs &&
        time_since_probe_ms > kMinTimeBetweenAlrProbesMs) {
      RTC_LOG(LS_INFO) << "Detected big bandwidth drop, start probing.";
      static std::atomic<metrics::RtcHistogram*> interval{nullptr};
      AddCounts(&interval, "WebRTC.BWE.BweDropProbingIntervalInS", time_since_probe_ms / 1000);
      last_bwe_drop_probing_time_ms_ = at_time_ms;
      return InitiateProbing(at_time_ms, {suggested_probe_bps}, false);
    }
  }
  return {};
}

void ProbeController::Reset(int64_t at_time_ms) {
  network_available_ = true;
  state_ = State::kInit;
  min_bitrate_to_probe_further_bps_ = 0;
  time_last_probing_initiated_ms_ = 0;
  estimated_bitrate_bps_ = 0;
  start_bitrate_bps_ = 0;
  max_bitrate_bps_ = 0;
  last_bwe_drop_probing_time_ms_ = at_time_ms;
  alr_end_time_ms_.reset();
  mid_call_probing_waiting_for_result_ = false;
  time_of_last_large_drop_ms_ = at_time_ms;
  bitrate_before_last_large_drop_bps_ = 0;
  max_total_allocated_bitrate_ = 0;
}

std::vector<ProbeClusterConfig> ProbeController::Process(int64_t at_time_ms) {
  if (at_time_ms - time_last_probing_initiated_ms_ > kMaxWaitingTimeForProbingResultMs) {
    mid_call_probing_waiting_for_result_ = false;
    if (state_ == State::kWaitingForProbingResult) {
      RTC_LOG(LS_INFO) << "kWaitingForProbingResult: timeout";
      state_ = State::kProbingComplete;
      min_bitrate_to_probe_further_bps_ = 0;
    }
  }
  if (enable_periodic_alr_probing_ && state_ == State::kProbingComplete &&
      alr_start_time_ms_.has_value() && estimated_bitrate_bps_ > 0) {
    const int64_t next_probe_time_ms =
        std::max(*alr_start_time_ms_, time_last_probing_initiated_ms_) +
        kAlrPeriodicProbingIntervalMs;
    if (at_time_ms >= next_probe_time_ms) {
      return InitiateProbing(at_time_ms, {2 * estimated_bitrate_bps_}, true);
    }
  }
  return {};
}

std::vector<ProbeClusterConfig> ProbeController::InitiateProbing(
    int64_t now_ms, const std::vector<int64_t>& bitrates_to_probe, bool probe_further) {
  const int64_t max_probe_bitrate_bps =
      max_bitrate_bps_ > 0 ? max_bitrate_bps_ : kDefaultMaxProbingBitrateBps;
  std::vector<ProbeClusterConfig> pending_probes;
  int64_t last_rate_bps = 0;
  for (int64_t bitrate : bitrates_to_probe) {
    if (bitrate > max_probe_bitrate_bps) {
      bitrate = max_probe_bitrate_bps;
      probe_further = false;
    }
    ProbeClusterConfig config;
    config.at_time = now_ms * 1000;
    config.target_data_rate = bitrate;
    config.target_duration = kProbeClusterDurationUs;
    config.target_probe_count = kProbeClusterPacketCount;
    pending_probes.push_back(config);
    last_rate_bps = bitrate;
  }
  time_last_probing_initiated_ms_ = now_ms;
  if (probe_further) {
    state_ = State::kWaitingForProbingResult;
    min_bitrate_to_probe_further_bps_ = last_rate_bps * kRepeatedProbeMinPercentage / 100;
  } else {
    state_ = State::kProbingComplete;
    min_bitrate_to_probe_further_bps_ = 0;
  }
  return pending_probes;
}

}  // namespace webrtc
