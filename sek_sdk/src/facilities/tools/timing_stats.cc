#include "sek_sdk/src/facilities/tools/timing_stats.h"

#include <utility>

#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace util {

AtomicStats::AtomicStats(const AtomicStats& other) {
  if (&other != this) assign(other);
}

void AtomicStats::assign(const AtomicStats& other) {
  if (&other == this) return;
  count_.store(other.count_.load());
  minimum_.store(other.minimum_.load());
  maximum_.store(other.maximum_.load());
  sum_.store(other.sum_.load());
}

void AtomicStats::take(AtomicStats& other) {
  if (&other == this) {
    reset();
    return;
  }
  count_.store(other.count_.exchange(0));
  minimum_.store(other.minimum_.exchange(kEmptyMinimum));
  maximum_.store(other.maximum_.exchange(0));
  sum_.store(other.sum_.exchange(0));
}

void AtomicStats::reset() {
  count_.exchange(0);
  minimum_.exchange(kEmptyMinimum);
  maximum_.exchange(0);
  sum_.exchange(0);
}

int64_t AtomicStats::add(int64_t value) {
  int64_t seen = minimum_.load(std::memory_order_relaxed);
  while (value < seen && !minimum_.compare_exchange_weak(seen, value)) {
  }
  seen = maximum_.load(std::memory_order_relaxed);
  while (value > seen && !maximum_.compare_exchange_weak(seen, value)) {
  }
  // Wrapping, as the pipeline's durations never come near the limit and a
  // signed overflow must not be undefined here.
  seen = sum_.load(std::memory_order_relaxed);
  while (!sum_.compare_exchange_weak(
      seen, static_cast<int64_t>(static_cast<uint64_t>(seen) + static_cast<uint64_t>(value)))) {
  }
  return count_.fetch_add(1);
}

void AtomicStats::addLocked(int64_t value) {
  constexpr auto kRelaxed = std::memory_order_relaxed;
  if (value < minimum_.load(kRelaxed)) minimum_.store(value, kRelaxed);
  if (value > maximum_.load(kRelaxed)) maximum_.store(value, kRelaxed);
  sum_.store(static_cast<int64_t>(static_cast<uint64_t>(sum_.load(kRelaxed)) +
                                  static_cast<uint64_t>(value)),
             kRelaxed);
  count_.store(count_.load(kRelaxed) + 1, kRelaxed);
}

int64_t AtomicStats::average() const {
  int64_t count = count_.load();
  if (count == 0) return 0;
  int64_t sum = sum_.load();
  // The one quotient that overflows.
  if (count == -1 && sum == std::numeric_limits<int64_t>::min()) return sum;
  return sum / count;
}

std::vector<TimingStatsEntry> collectStreamStats(TimingStatsTable& table) {
  std::vector<TimingStatsEntry> result;
  int32_t last = table.last < TimingStatsTable::kSlots ? table.last : TimingStatsTable::kSlots - 1;
  for (int32_t i = 0; i <= last; ++i) {
    TimingStatsEntry* entry = table.slots[i];
    if (entry == nullptr) continue;
    result.push_back(*entry);
    entry->first.reset();
    entry->second.reset();
  }
  return result;
}

FrameTimestampPacer::FrameTimestampPacer() : FrameTimestampPacer(&commons::tickMs) {}

FrameTimestampPacer::FrameTimestampPacer(Clock clock) : clock_(std::move(clock)) {}

uint64_t FrameTimestampPacer::next(int frame_rate) {
  int32_t rate = frame_rate <= 0 ? 0 : (frame_rate < kMaxRate ? frame_rate : kMaxRate);
  if (rate != 0 && next_ms_ != 0 && rate == rate_) {
    if (count_ == window_end_count_) {
      next_ms_ = window_end_ms_;
      window_end_ms_ += 1000;
      window_end_count_ = count_ + static_cast<uint32_t>(rate);
    } else {
      next_ms_ += static_cast<uint64_t>(interval_ms_);
    }
    ++count_;
    return next_ms_;
  }
  rate_ = rate;
  next_ms_ = clock_();
  window_end_ms_ = next_ms_ + 1000;
  window_end_count_ = count_ + static_cast<uint32_t>(rate);
  if (rate != 0) interval_ms_ = static_cast<int32_t>(1000.0 / rate + 0.5);
  ++count_;
  return next_ms_;
}

}  // namespace util
}  // namespace qovix
