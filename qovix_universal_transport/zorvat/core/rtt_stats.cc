#include "qovix_universal_transport/zorvat/core/rtt_stats.h"

#include <cmath>
#include <cstdlib>

#include "qovix_universal_transport/zorvat/core/rounding.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {

void RttStats::SetInitialRtt(int64_t rtt_ms) {
  // The product below must not overflow either.
  if (rtt_ms <= 0 || rtt_ms > std::numeric_limits<int64_t>::max() / 1000) {
    ZORVAT_LOG(kTransportLogWarning) << "Attempt to set initial rtt to <= 0.";
    return;
  }
  initial_rtt_us_ = rtt_ms * 1000;
}

void RttStats::AddRttSample(int64_t send_delta_ms, int64_t ack_delay_ms, int64_t now_ms) {
  if (send_delta_ms == std::numeric_limits<int64_t>::max() || send_delta_ms <= 0) {
    ZORVAT_LOG(kTransportLogDebug) << "Ignoring measured send_delta, because it's is "
                                   << "either infinite, zero, or negative.  send_delta = "
                                   << static_cast<long long>(send_delta_ms);
    return;
  }
  last_update_time_ = now_ms;
  if (min_rtt_ == 0 || send_delta_ms < min_rtt_) min_rtt_ = send_delta_ms;
  UpdateMinFilter(send_delta_ms, now_ms);

  // The peer's hold time only counts when it leaves a positive sample.
  const int64_t sample =
      ack_delay_ms < send_delta_ms ? send_delta_ms - ack_delay_ms : send_delta_ms;
  latest_rtt_ = sample;
  if (smoothed_rtt_ == 0) {
    smoothed_rtt_ = sample;
    mean_deviation_ = sample / 2;
    return;
  }
  const int64_t old_smoothed = smoothed_rtt_;
  const float deviation = static_cast<float>(mean_deviation_) * 0.75f +
                          static_cast<float>(std::llabs(old_smoothed - sample)) * 0.25f;
  mean_deviation_ = static_cast<int64_t>(deviation);
  smoothed_rtt_ = RoundHalfAway(0.875 * static_cast<double>(old_smoothed)) +
                  RoundHalfAway(0.125 * static_cast<double>(sample));
  if (now_ms - last_log_time_ > kLogIntervalMs) {
    last_log_time_ = now_ms;
    ZORVAT_LOG(kTransportLogDebug)
        << " smoothed_rtt(ms):" << static_cast<long long>(smoothed_rtt_)
        << " mean_deviation(ms):" << static_cast<long long>(mean_deviation_);
  }
}

void RttStats::UpdateMinFilter(int64_t sample_ms, int64_t time_ms) {
  if (warmup_count_ != 0) {
    --warmup_count_;
    if (warmup_min_.rtt_ms == 0 || warmup_min_.rtt_ms >= sample_ms) {
      warmup_min_ = Sample{sample_ms, time_ms};
    }
    if (warmup_count_ == 0) {
      for (Sample& estimate : estimates_) estimate = warmup_min_;
    }
  }
  // Updated in copies and stored once: an estimate read back right after it
  // was written in halves stalls on the pending stores (every ACK paid it).
  const Sample fresh{sample_ms, time_ms};
  Sample first = estimates_[0];
  Sample second = estimates_[1];
  Sample third = estimates_[2];
  if (first.rtt_ms == 0 || first.rtt_ms >= sample_ms) {
    first = second = third = fresh;
  } else if (second.rtt_ms >= sample_ms) {
    second = third = fresh;
  } else if (third.rtt_ms >= sample_ms) {
    third = fresh;
  }
  const int64_t window = filter_window_ms_;
  // An unlimited window never expires anything (and must not overflow).
  if (window != std::numeric_limits<int64_t>::max()) {
    if (first.time_ms < time_ms - window) {
      first = second;
      second = third;
      third = fresh;
    } else if (second.time_ms < time_ms - RoundHalfAway(static_cast<double>(window) * 0.5)) {
      second = third;
      third = fresh;
    } else if (third.time_ms < time_ms - RoundHalfAway(static_cast<double>(window) * 0.25)) {
      third = fresh;
    }
  }
  estimates_[0] = first;
  estimates_[1] = second;
  estimates_[2] = third;
}

}  // namespace zorvat
}  // namespace qovix
