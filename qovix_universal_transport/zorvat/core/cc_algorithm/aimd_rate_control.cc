#include "qovix_universal_transport/zorvat/core/cc_algorithm/aimd_rate_control.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/goog_cc_records.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kMaxFeedbackIntervalMs = 200;
constexpr int64_t kMinFeedbackIntervalMs = 10;
constexpr int64_t kInitializationTimeMs = 5000;

uint32_t ToUint32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

uint32_t ToUint32(int64_t v) {
  return static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(v, 0), 0xFFFFFFFF));
}

}  // namespace

AimdRateControl::AimdRateControl() {
  ZORVAT_LOG(kTransportLogInfo) << "Using aimd rate control with back off factor "
                                << static_cast<double>(beta_);
}

void AimdRateControl::SetStartBitrate(uint32_t bps) {
  current_bitrate_ = bps;
  latest_estimated_throughput_ = bps;
  bitrate_is_initialized_ = true;
}

void AimdRateControl::SetMinBitrate(uint32_t bps) {
  min_configured_bitrate_ = bps;
  current_bitrate_ = std::max(current_bitrate_, bps);
}

void AimdRateControl::SetMaxBitrate(uint32_t bps) {
  if (static_cast<uint64_t>(bps) > 2 * static_cast<uint64_t>(max_configured_bitrate_) + 100000) {
    region_ = kMaxUnknown;
  }
  max_configured_bitrate_ = bps;
  current_bitrate_ = std::min(current_bitrate_, bps);
}

void AimdRateControl::SetLossRatio(float ratio) {
  loss_ratio_ = ratio;
  if (ratio < smoothed_loss_ratio_ - 0.1f) {
    smoothed_loss_ratio_ = ratio;
  } else {
    smoothed_loss_ratio_ = 0.9f * smoothed_loss_ratio_ + 0.1f * ratio;
  }
}

bool AimdRateControl::TimeToReduceFurther(int64_t now_ms, uint32_t throughput) const {
  const int64_t interval =
      std::max(std::min(rtt_ms_, kMaxFeedbackIntervalMs), kMinFeedbackIntervalMs);
  if (SaturatedSub(now_ms, time_last_bitrate_change_) >= interval) return true;
  if (ValidEstimate()) {
    return throughput < ToUint32(0.9 * static_cast<double>(current_bitrate_));
  }
  return false;
}

bool AimdRateControl::InitialTimeToReduceFurther(int64_t now_ms) const {
  return ValidEstimate() && TimeToReduceFurther(now_ms, current_bitrate_ / 2 - 1);
}

int32_t AimdRateControl::GetNearMaxIncreaseRateBps() const {
  const double bits_per_frame = static_cast<float>(current_bitrate_) / 30.0f;
  // At least one packet, so a zero rate cannot divide zero by zero.
  const double packets_per_frame = std::max(1.0, std::ceil(bits_per_frame / 9600.0));
  const double avg_packet_bits = bits_per_frame / packets_per_frame;
  // A response time of at least 1 ms keeps a bogus RTT from dividing by zero.
  const int64_t response_time_ms = std::max<int64_t>(2 * (rtt_ms_ + 100), 1);
  const double rate =
      std::max(avg_packet_bits * 1000.0 / static_cast<double>(response_time_ms), 4000.0);
  return static_cast<int32_t>(std::min(rate, 2147483647.0));
}

int32_t AimdRateControl::GetExpectedBandwidthPeriodMs() const {
  if (!last_decrease_.has_value()) return 3000;
  const int64_t period = static_cast<int64_t>(*last_decrease_) * 1000 / GetNearMaxIncreaseRateBps();
  return static_cast<int32_t>(std::min<int64_t>(50000, std::max<int64_t>(2000, period)));
}

uint32_t AimdRateControl::Update(const RateControlInput& input, int64_t now_ms) {
  if (!bitrate_is_initialized_) {
    if (time_first_throughput_estimate_ < 0) {
      if (input.estimated_throughput.has_value()) time_first_throughput_estimate_ = now_ms;
    } else if (SaturatedSub(now_ms, time_first_throughput_estimate_) > kInitializationTimeMs &&
               input.estimated_throughput.has_value()) {
      current_bitrate_ = *input.estimated_throughput;
      bitrate_is_initialized_ = true;
    }
  }
  current_bitrate_ = ChangeBitrate(current_bitrate_, input, now_ms);
  return current_bitrate_;
}

void AimdRateControl::SetEstimate(uint32_t bps, int64_t now_ms) {
  bitrate_is_initialized_ = true;
  const uint32_t prev = current_bitrate_;
  current_bitrate_ = ClampBitrate(bps, bps);
  time_last_bitrate_change_ = now_ms;
  if (current_bitrate_ < prev) time_last_bitrate_decrease_ = now_ms;
}

void AimdRateControl::ChangeState(BandwidthUsage usage, int64_t now_ms) {
  switch (usage) {
    case kBwNormal:
      if (state_ == kHold) {
        time_last_bitrate_change_ = now_ms;
        state_ = kIncrease;
      }
      break;
    case kBwUnderusing:
      state_ = kHold;
      break;
    case kBwOverusing:
      state_ = kDecrease;
      break;
    case kBwStrongOverusing:
      state_ = kStrongDecrease;
      break;
  }
}

void AimdRateControl::UpdateMaxThroughputEstimate(float throughput_kbps) {
  const float alpha = 0.05f;
  if (avg_max_bitrate_kbps_ == -1.0f) {
    avg_max_bitrate_kbps_ = throughput_kbps;
  } else {
    avg_max_bitrate_kbps_ = (1 - alpha) * avg_max_bitrate_kbps_ + alpha * throughput_kbps;
  }
  const float norm = std::max(avg_max_bitrate_kbps_, 1.0f);
  const float diff = avg_max_bitrate_kbps_ - throughput_kbps;
  var_max_bitrate_kbps_ = (1 - alpha) * var_max_bitrate_kbps_ + alpha * diff * diff / norm;
  var_max_bitrate_kbps_ = std::min(std::max(var_max_bitrate_kbps_, 0.4f), 2.5f);
}

uint32_t AimdRateControl::ChangeBitrate(uint32_t new_bitrate, const RateControlInput& input,
                                        int64_t now_ms) {
  uint32_t throughput = latest_estimated_throughput_;
  if (input.estimated_throughput.has_value()) {
    throughput = *input.estimated_throughput;
    latest_estimated_throughput_ = throughput;
  }
  if (!bitrate_is_initialized_ && input.bw_state != kBwOverusing &&
      input.bw_state != kBwStrongOverusing) {
    return current_bitrate_;
  }
  ChangeState(input.bw_state, now_ms);
  const float throughput_kbps = static_cast<float>(throughput) / 1000.0f;
  // Not a number while there is no average: every comparison with it fails.
  const float std_max = std::sqrt(var_max_bitrate_kbps_ * avg_max_bitrate_kbps_);
  int64_t next = new_bitrate;
  switch (state_) {
    case kHold:
      break;
    case kIncrease: {
      if (avg_max_bitrate_kbps_ >= 0 && throughput_kbps > avg_max_bitrate_kbps_ + 3 * std_max) {
        region_ = kMaxUnknown;
        avg_max_bitrate_kbps_ = -1.0f;
      }
      const int64_t elapsed = SaturatedSub(now_ms, time_last_bitrate_change_);
      if (region_ == kNearMax) {
        next = SaturatedAdd(next, SaturatedMul(elapsed, GetNearMaxIncreaseRateBps()) / 1000);
      } else {
        float factor = 1.08f - 1.0f;
        if (time_last_bitrate_change_ >= 0) {
          const float seconds = static_cast<float>(std::min<int64_t>(elapsed, 1000)) / 1000.0f;
          factor = std::pow(1.08f, seconds) - 1.0f;
        }
        next += static_cast<int64_t>(
            std::max(static_cast<double>(next) * static_cast<double>(factor), 5000.0));
      }
      time_last_bitrate_change_ = now_ms;
      break;
    }
    case kDecrease:
    case kStrongDecrease: {
      const bool strong = state_ == kStrongDecrease;
      if (avg_max_bitrate_kbps_ - 3 * std_max > throughput_kbps) avg_max_bitrate_kbps_ = -1.0f;
      if (strong) avg_max_bitrate_kbps_ = -1.0f;
      UpdateMaxThroughputEstimate(throughput_kbps);
      const float corrected_avg =
          avg_max_bitrate_kbps_ / std::max(0.5f, 1.0f - smoothed_loss_ratio_);
      if (strong) {
        beta_ = 0.8f;
        next = ToUint32(0.8f * static_cast<float>(throughput) + 0.5f);
      } else {
        beta_ = 0.9f;
        next = ToUint32(0.9f * corrected_avg * 1000.0f + 0.5f);
      }
      if (next > current_bitrate_) {
        if (region_ != kMaxUnknown) next = ToUint32(beta_ * corrected_avg * 1000.0f + 0.5f);
        next = std::min<int64_t>(next, current_bitrate_);
      }
      region_ = kNearMax;
      if (bitrate_is_initialized_ && throughput < current_bitrate_) {
        last_decrease_ = static_cast<int32_t>(
            std::min<int64_t>(current_bitrate_ - next, std::numeric_limits<int32_t>::max()));
      }
      bitrate_is_initialized_ = true;
      state_ = kHold;
      time_last_bitrate_change_ = now_ms;
      time_last_bitrate_decrease_ = now_ms;
      break;
    }
  }
  return ClampBitrate(next, throughput);
}

uint32_t AimdRateControl::ClampBitrate(int64_t new_bitrate, uint32_t throughput) const {
  const int64_t limit =
      static_cast<int64_t>(ToUint32(1.5f * static_cast<float>(throughput))) + 10000;
  if (new_bitrate > limit &&
      static_cast<float>(new_bitrate) >
          static_cast<float>(current_bitrate_) / std::max(0.5f, 1.0f - loss_ratio_)) {
    new_bitrate = std::max<int64_t>(current_bitrate_, limit);
  }
  new_bitrate = std::max<int64_t>(new_bitrate, min_configured_bitrate_);
  new_bitrate = std::min<int64_t>(new_bitrate, max_configured_bitrate_);
  return ToUint32(new_bitrate);
}

}  // namespace zorvat
}  // namespace qovix
