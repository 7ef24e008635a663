#include "qovix_universal_transport/zorvat/core/stream/tolerance_queue.h"

#include <algorithm>
#include <cmath>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kStartWindowMs = 100;
constexpr int64_t kIdleDelayMs = 11;
constexpr int64_t kPauseResetMs = 1000;
constexpr int64_t kIdleResetMs = 500;
constexpr int64_t kDefaultToleranceMs = 50;
constexpr int64_t kMaxDelayMs = 3600 * 1000;
constexpr int64_t kMinRateSampleMs = 901;

bool IsSet(TimeDelta t) { return t.ToMilliseconds() >= 0; }
int64_t Bits(Bandwidth b) { return b.ToBitsPerSecond(); }
bool Finite(Bandwidth b) { return Bits(b) != Bits(Bandwidth::Infinite()); }

}  // namespace

void ToleranceQueue::Reset() {
  last_available_ = Bandwidth::Zero();
  target_ = Bandwidth::Zero();
  last_queue_delay_ = TimeDelta::Zero();
  queue_delay_ = TimeDelta::Zero();
  last_call_time_ = TimeDelta::FromMilliseconds(-1);
  idle_since_ = TimeDelta::FromMilliseconds(-1);
}

void ToleranceQueue::SetRates(Bandwidth start, Bandwidth min, Bandwidth max) {
  start_rate_ = start;
  min_rate_ = min;
  max_rate_ = max;
}

void ToleranceQueue::SetToleranceTime(int64_t ms) {
  tolerance_ = TimeDelta::FromMilliseconds(ms);
  ZORVAT_LOG(kTransportLogInfo) << "Tolerance queue time set to " << ms << " ms";
}

Bandwidth ToleranceQueue::StartRate() const {
  if (Bits(start_rate_) != 0) return start_rate_;
  int64_t start = Bits(Bandwidth::FromKBitsPerSecond(300));
  if (Finite(max_rate_)) start = std::min<int64_t>(start, Bits(max_rate_) / 2);
  if (Finite(min_rate_)) start = std::max<int64_t>(start, Bits(min_rate_));
  return Bandwidth::FromBitsPerSecond(start);
}

Bandwidth ToleranceQueue::TargetBitrate(TimeDelta now, Bandwidth available, Bandwidth drain_rate,
                                        uint32_t queued_bytes) {
  const Bandwidth start = StartRate();
  if (Bits(available) <= 0 || Bits(drain_rate) <= 0) return start;
  if (first_time_.IsZero()) first_time_ = now;
  if (now < first_time_ + TimeDelta::FromMilliseconds(kStartWindowMs)) {
    available = Bandwidth::FromBitsPerSecond(std::max(Bits(available), Bits(start)));
  }
  // 64-bit: queued bytes × 8000 cannot overflow; the delay is capped.
  const int64_t delay =
      std::min<int64_t>(kMaxDelayMs, static_cast<int64_t>(uint64_t{queued_bytes} * 8000 /
                                                          static_cast<uint64_t>(Bits(drain_rate))));
  if (delay < kIdleDelayMs) {
    if (!IsSet(idle_since_)) idle_since_ = now;
  } else {
    idle_since_ = TimeDelta::FromMilliseconds(-1);
  }
  if (IsSet(last_call_time_) &&
      now - last_call_time_ > TimeDelta::FromMilliseconds(kPauseResetMs)) {
    Reset();
  } else if (IsSet(idle_since_) && now - idle_since_ > TimeDelta::FromMilliseconds(kIdleResetMs)) {
    Reset();
  }
  last_call_time_ = now;
  const int64_t smoothed = queue_delay_.ToMilliseconds();
  int64_t next = 0;
  if (smoothed < delay) {
    next = std::llround(0.5 * smoothed) + std::llround(0.5 * delay);
  } else {
    next = std::llround(0.98 * smoothed) + std::llround(0.02 * delay);
  }
  queue_delay_ = TimeDelta::FromMilliseconds(next);
  const int64_t change = next - last_queue_delay_.ToMilliseconds();
  if (Bits(available) != Bits(last_available_) || change >= 10 || change <= -10) {
    last_available_ = available;
    last_queue_delay_ = queue_delay_;
    float factor = 1.0f;
    const bool excessive =
        IsSet(tolerance_) ? queue_delay_ > tolerance_ : next > kDefaultToleranceMs;
    if (excessive) {
      factor = std::clamp(1.0f - static_cast<float>(next) / 1000.0f, 0.0f, 1.0f);
    }
    target_ = Bandwidth::FromBitsPerSecond(
        std::llround(static_cast<double>(factor * static_cast<float>(Bits(available)))));
  }
  if (Bits(target_) > Bits(subtracted_rate_)) {
    return Bandwidth::FromBitsPerSecond(Bits(target_) - Bits(subtracted_rate_));
  }
  return target_;
}

void ToleranceQueue::UpdateSubtractedRate(TimeDelta now, uint32_t total_bytes) {
  if (IsSet(rate_sample_time_)) {
    const TimeDelta dt = now - rate_sample_time_;
    if (dt.ToMilliseconds() < kMinRateSampleMs) return;
    // The counter may wrap; the difference of two readings does not care.
    const uint32_t bytes = total_bytes - rate_sample_bytes_;
    const int64_t rate =
        static_cast<int64_t>(uint64_t{bytes} * 8000 / static_cast<uint64_t>(dt.ToMilliseconds()));
    const int64_t old = Bits(subtracted_rate_);
    const double next = rate < old ? 0.6 * old + 0.4 * rate : 0.9 * old + 0.1 * rate;
    subtracted_rate_ = Bandwidth::FromBitsPerSecond(std::llround(next));
  }
  rate_sample_time_ = now;
  rate_sample_bytes_ = total_bytes;
}

}  // namespace zorvat
}  // namespace qovix
