#include "qovix_universal_transport/zorvat/core/cc_algorithm/bbr_model.h"

#include <cmath>
#include <cstdlib>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

float growthFactor(int64_t elapsed, bool with_losses) {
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

}  // namespace

Bandwidth GrowthLimiter::Apply(int64_t now, Bandwidth x, Bandwidth reference, bool limiting,
                               bool with_losses) {
  if (reference < previous_reference) start_time = 0;
  previous_reference = reference;
  if (!limiting) return x;
  if (start_time == 0) {
    start_time = now;
    base = reference;
  }
  const float factor = growthFactor(now - start_time, with_losses);
  if (factor == 0) return x;
  const Bandwidth cap = ScaleRounded(base, factor);
  return x < cap ? x : cap;
}

void LossDifferentiator::Step(const LossPeriod& p) {
  if (p.srtt < min_srtt || min_srtt < 0) min_srtt = p.srtt;
  if (p.delay < min_delay) min_delay = p.delay;
  const float dd = p.delay - min_delay;
  delay_above_min = dd;
  const float ds = p.srtt - min_srtt;
  const int32_t mobc = p.most_burst_loss_count;
  const float dloss = p.loss;

  const bool pc = (p.rate >= 200 && p.packets >= 30) || (p.rate >= 100 && p.packets >= 60);
  const bool jump = dloss > prev_loss + 0.6f && dloss > avg_loss + 0.5f;
  const float u = dloss > 0 && p.burst > 0.01f ? p.burst / dloss : 0;
  const bool lossy = dloss > 0.05f;
  const bool both = dd > 20 && ds > 20;
  const bool few = mobc <= 3;

  bool congest = false;
  if (dloss > 0.05f && dloss < 0.1f) {
    congest = both && mobc < 3 && u > 0.25f;
  } else if (dloss >= 0.1f && dloss < 0.65f) {
    congest = both && few && (u > 0.25f || (dd > 400 && u >= 0.2f && ds > 400));
    if (u > 0.75f && dloss >= 0.2f) congest = few;
  } else if (dloss >= 0.7f && both) {
    congest = (u > 0.34f && mobc < 3) || (few && u > 0.5f);
    if (u > 0.8f && few) congest = true;
  }
  const bool cv = jump || (pc && congest);

  bool rv = false;
  const bool newest_random = (random_history & 1) != 0;
  if ((dd <= 50 && ds <= 50) || (mobc > 6 && (dd < 150 || (dd < 200 && u < 0.125f && mobc > 11)))) {
    rv = lossy && !cv;
  } else if (newest_random && ((dd < 250 && mobc > 9 && u < 0.2f) || (u < 0.25f && mobc > 6))) {
    rv = lossy && !cv;
  } else {
    rv = lossy && u < 0.25f && mobc > 4 && TwoOfThree(random_history) && newest_random && !cv;
  }

  prev_loss = dloss;
  avg_loss = dloss >= avg_loss ? (5 * avg_loss + 3 * dloss) / 8 : (7 * avg_loss + dloss) / 8;
  congestion_history = ((congestion_history << 1) & 7) | (cv ? 1 : 0);
  random_history = ((random_history << 1) & 7) | (rv ? 1 : 0);
  last_congest = cv;
  last_random = rv;

  ZORVAT_LOG(kTransportLogDebug) << "LossDifferentiator dloss " << static_cast<double>(dloss)
                                 << static_cast<double>(p.burst) << " mobc " << mobc << " asvr "
                                 << p.rate << " pkt " << p.packets << " congest "
                                 << (congest ? 1 : 0) << " pc " << (pc ? 1 : 0) << (jump ? 1 : 0)
                                 << " c " << (cv ? 1 : 0) << " r " << (rv ? 1 : 0) << " likec "
                                 << (LikelyCongestion() ? 1 : 0) << " liker "
                                 << (RandomLossMajority() ? 1 : 0);
}

void AckBurstDetector::StepWindow(int64_t now) {
  if (now - window_start_ <= 50) return;
  if (state_ == kQuiet) {
    avg_window_count_ = avg_window_count_ == -1
                            ? static_cast<float>(window_count_)
                            : 0.7f * avg_window_count_ + 0.3f * static_cast<float>(window_count_);
  }
  window_count_ = 0;
  window_start_ = now;
}

void AckBurstDetector::OnSend(int64_t sent_time) {
  if (window_start_ <= 0) window_start_ = sent_time;
  StepWindow(sent_time);
}

void AckBurstDetector::OnEvent(uint32_t prior_in_flight, uint32_t window, int64_t now) {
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
