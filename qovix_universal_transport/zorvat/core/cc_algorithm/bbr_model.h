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
// Thread: the connection's thread; value types owned by one sender.

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"
#include "qovix_universal_transport/zorvat/core/rounding.h"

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
  // At least two of the three history bits set: a table of the eight
  // patterns (3, 5, 6 and 7 qualify) in one byte.
  static bool TwoOfThree(uint32_t bits) { return ((0xE8u >> (bits & 7)) & 1) != 0; }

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

// rate × gain through single precision, rounded to the nearest bit per
// second; saturates at infinite, never negative, NaN gives 0. Inline: the
// senders scale several rates per acknowledgement.
inline Bandwidth ScaleRounded(Bandwidth rate, float gain) {
  const float product = static_cast<float>(rate.ToBitsPerSecond()) * gain;
  // NaN is not above 0 either.
  if (!(product > 0)) return Bandwidth::Zero();
  constexpr float kTwoTo63 = 9223372036854775808.0f;
  if (product >= kTwoTo63) return Bandwidth::Infinite();
  // Rounds half away from zero as llround does, without the library call:
  // a float of 2^23 or more is whole, and below that x + 0.5 in double
  // precision truncates to the rounded value.
  if (product >= 8388608.0f) return Bandwidth::FromBitsPerSecond(static_cast<int64_t>(product));
  return Bandwidth::FromBitsPerSecond(static_cast<int64_t>(static_cast<double>(product) + 0.5));
}

// rate × gain truncated, as Bandwidth's own product.
inline Bandwidth TimesGain(Bandwidth rate, float gain) { return rate * gain; }

// `Scale` of the last rate and gain asked, kept: the senders scale the same
// estimate by the same gain on most acknowledgements, and each scaling is a
// chain of conversions on the event's critical path.
template <Bandwidth (*Scale)(Bandwidth, float)>
class KeptScaling {
 public:
  Bandwidth Of(Bandwidth rate, float gain) {
    if (rate != rate_ || gain != gain_) {
      rate_ = rate;
      gain_ = gain;
      scaled_ = Scale(rate, gain);
    }
    return scaled_;
  }

 private:
  // Either scaling of 0 by 0 is 0: the first call with any other pair
  // computes.
  Bandwidth rate_;
  float gain_ = 0;
  Bandwidth scaled_;
};
using ScaledRate = KeptScaling<ScaleRounded>;
using RateProduct = KeptScaling<TimesGain>;

// The limiter and the detector inline: each runs once per send or
// acknowledgement.
namespace internal {
// The limiter's multiple after `elapsed` ms; 0 when there is none.
inline float GrowthFactor(int64_t elapsed, bool with_losses) {
  if (with_losses) {
    if (elapsed < 1000) return 1.1f;
    if (elapsed < 2000) return 1.3f;
    if (elapsed < 2500) return 1.6f;
    if (elapsed <= 3000) return 2.0f;
    return 0;
  }
  if (elapsed < 1000) return 1.15f;
  if (elapsed < 1500) return 1.5f;
  if (elapsed <= 2000) return 2.0f;
  return 0;
}

}  // namespace internal

inline Bandwidth GrowthLimiter::Apply(int64_t now, Bandwidth x, Bandwidth reference, bool limiting,
                                      bool with_losses) {
  if (reference < previous_reference) start_time = 0;
  previous_reference = reference;
  if (!limiting) return x;
  if (start_time == 0) {
    start_time = now;
    base = reference;
  }
  const float factor = internal::GrowthFactor(now - start_time, with_losses);
  if (factor == 0) return x;
  const Bandwidth cap = ScaleRounded(base, factor);
  return x < cap ? x : cap;
}

inline void AckBurstDetector::StepWindow(int64_t now) {
  if (now - window_start_ <= 50) return;
  if (state_ == kQuiet) {
    avg_window_count_ = avg_window_count_ == -1
                            ? static_cast<float>(window_count_)
                            : 0.7f * avg_window_count_ + 0.3f * static_cast<float>(window_count_);
  }
  window_count_ = 0;
  window_start_ = now;
}

inline void AckBurstDetector::OnSend(int64_t sent_time) {
  if (window_start_ <= 0) window_start_ = sent_time;
  StepWindow(sent_time);
}

inline void AckBurstDetector::OnEvent(uint32_t prior_in_flight, uint32_t window, int64_t now) {
  const int32_t n = window_count_;
  ++window_count_;
  if (window_start_ <= 0) window_start_ = now;
  if (prior_in_flight == 0) last_event_time_ = now;
  const int64_t gap = now - last_event_time_;
  const int64_t si = smoothed_interval_;
  const int64_t spread = std::llabs(static_cast<int64_t>(prior_in_flight) - window);
  const bool burst = si >= 0 && (gap > si + 150 || (gap > 100 && gap > 10 * si) ||
                                 (gap > 9 * si && spread < 1000 && gap > 50));
  if (burst) {
    if (state_ == kQuiet) state_ = kGapSeen;
    state_change_time_ = now;
  } else {
    if (state_change_time_ != 0 && now - state_change_time_ <= 500) {
      const float avg = avg_window_count_;
      const float next = static_cast<float>(n + 1);
      if (state_ == kGapSeen &&
          ((static_cast<float>(n) >= 2.0f * static_cast<float>(static_cast<int32_t>(avg)) &&
            next > 7 + avg) ||
           (prior_in_flight < window / 5 && next > avg + 5))) {
        state_ = kBurst;
        state_change_time_ = now;
      }
    } else {
      state_ = kQuiet;
      state_change_time_ = 0;
    }
    if (smoothed_interval_ < 0) {
      smoothed_interval_ = gap;
    } else if (gap > 0 && state_ == kQuiet) {
      smoothed_interval_ = RoundHalfAway(0.7 * static_cast<double>(smoothed_interval_)) +
                           RoundHalfAway(0.3 * static_cast<double>(gap));
    }
  }
  StepWindow(now);
  last_event_time_ = now;
}

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_BBR_MODEL_H_
