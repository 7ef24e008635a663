#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_BBR_MODEL_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_BBR_MODEL_H_

// The pieces of the BBR sender's bandwidth and loss model that stand on
// their own: a growth limiter that holds a rising estimate to a stepped
// multiple of where it started, a loss differentiator that classifies each
// statistics period's losses as congestion or random loss, and an
// ack-burst detector that notices acknowledgements arriving in bursts after
// a silence (so that the samples of such a burst do not inflate the
// estimate).
//
//   LossDifferentiator differ;
//   differ.Step({loss, burst, srtt, delay, mobc, packets, rate_kbps});
//   if (differ.RandomLossMajority()) { ... }
//
// Value types owned by one sender on the connection's thread.

#include <cmath>
#include <cstdint>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"

namespace qovix {
namespace zorvat {

struct GrowthLimiter {
  // 0: not running.
  int64_t start_time = 0;
  Bandwidth previous_reference;
  Bandwidth base;

  // The candidate `x` held to a multiple of the reference `reference` seen
  // when the limit started. `limiting` false only tracks the reference.
  // The multiple steps up with the time since the start, more slowly with
  // losses; after 3 s (2 s without losses) there is no limit.
  Bandwidth Apply(int64_t now, Bandwidth x, Bandwidth reference, bool limiting, bool with_losses);
};

// The differentiator's inputs of one finished statistics period.
struct LossPeriod {
  float loss = 0;
  float burst = 0;
  // Smoothed RTT, ms.
  float srtt = 0;
  // The one-way delay indicator, ms (grows with the queue).
  float delay = 0;
  int32_t most_burst_loss_count = 0;
  int32_t packets = 0;
  // kbit/s.
  int32_t rate = 0;
};

class LossDifferentiator {
 public:
  void Step(const LossPeriod& period);

  // The newest period looked like congestion, or two of the last three did
  // while the newest did not look random.
  bool LikelyCongestion() const {
    return (congestion_history & 1) != 0 ||
           ((random_history & 1) == 0 && TwoOfThree(congestion_history));
  }
  // The newest period looked random, or two of three did and neither of the
  // two newest looked like congestion.
  bool RandomLoss() const { return (random_history & 1) != 0 || RandomLossMajority(); }
  // Two of three random and neither of the two newest congestion. Asked
  // several times per acknowledgement, hence inline.
  bool RandomLossMajority() const {
    return (congestion_history & 3) == 0 && TwoOfThree(random_history);
  }
  // At least two of the three history bits set.
  static bool TwoOfThree(uint32_t bits) {
    return (bits & 1) + ((bits >> 1) & 1) + ((bits >> 2) & 1) >= 2;
  }

  float prev_loss = 0;
  float avg_loss = 0;
  // -1: none yet.
  float min_srtt = -1;
  float min_delay = 1000000;
  // -1: none yet.
  float delay_above_min = -1;
  // Newest verdict in bit 0; three bits kept.
  uint32_t congestion_history = 0;
  uint32_t random_history = 0;
  // The last step's verdicts, for the trace line and tests.
  bool last_congest = false;
  bool last_random = false;
};

class AckBurstDetector {
 public:
  // States.
  static constexpr int32_t kQuiet = 0;
  static constexpr int32_t kGapSeen = 1;
  static constexpr int32_t kBurst = 2;

  // One acknowledgement event with `prior_in_flight` bytes against `window`.
  void OnEvent(uint32_t prior_in_flight, uint32_t window, int64_t now);
  // One send at `sent_time`.
  void OnSend(int64_t sent_time);

  int32_t state() const { return state_; }
  int64_t smoothed_interval() const { return smoothed_interval_; }
  float avg_window_count() const { return avg_window_count_; }

 private:
  void StepWindow(int64_t now);

  int64_t last_event_time_ = 0;
  int64_t smoothed_interval_ = -1;
  int64_t window_start_ = 0;
  int64_t state_change_time_ = 0;
  int32_t window_count_ = 0;
  float avg_window_count_ = -1;
  int32_t state_ = kQuiet;
};

// std::llround's result without the library call for every double within
// the 64-bit range (the rest still goes to the library): below 2^52 the
// truncated value and the remainder are exact, so a remainder of a half or
// more steps away from zero; from 2^52 on a double is whole.
inline int64_t RoundHalfAway(double value) {
  if (!(value > -9.2e18 && value < 9.2e18)) return std::llround(value);
  const auto whole = static_cast<int64_t>(value);
  const double rest = value - static_cast<double>(whole);
  if (rest >= 0.5) return whole + 1;
  if (rest <= -0.5) return whole - 1;
  return whole;
}

// rate × gain through single precision, rounded to the nearest bit per
// second; saturates at infinite, never negative, NaN gives 0. Inline: the
// senders scale several rates per acknowledgement.
inline Bandwidth ScaleRounded(Bandwidth rate, float gain) {
  const float product = static_cast<float>(rate.ToBitsPerSecond()) * gain;
  if (std::isnan(product) || !(product > 0)) return Bandwidth::Zero();
  constexpr float kTwoTo63 = 9223372036854775808.0f;
  if (product >= kTwoTo63) return Bandwidth::Infinite();
  // Rounds half away from zero as llround does, without the library call:
  // a float of 2^23 or more is whole, and below that x + 0.5 in double
  // precision truncates to the rounded value.
  if (product >= 8388608.0f) return Bandwidth::FromBitsPerSecond(static_cast<int64_t>(product));
  return Bandwidth::FromBitsPerSecond(static_cast<int64_t>(static_cast<double>(product) + 0.5));
}

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_BBR_MODEL_H_
