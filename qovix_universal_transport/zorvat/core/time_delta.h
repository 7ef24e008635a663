#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TIME_DELTA_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TIME_DELTA_H_

// Durations and points in time of the universal transport, in milliseconds.
// A point in time is a reading of the monotonic clock (tickMs); INT64_MAX is
// "infinite", and as a deadline "never".
//
//   TimeDelta rtt = TimeDelta::FromMilliseconds(40);
//   TimeDelta deadline = now + rtt;
//
// Sums and differences are those of the signed 64-bit count: no saturation
// and no special case for Infinite (test IsInfinite first where it matters).
// They wrap instead of overflowing. An 8-byte value copied freely.

#include <cstdint>
#include <limits>

namespace qovix {
namespace zorvat {
namespace time {
constexpr int64_t kMilliSecondsPerSecond = 1000;
}  // namespace time

class TimeDelta {
 public:
  constexpr TimeDelta() = default;
  static constexpr TimeDelta Zero() { return TimeDelta(); }
  static constexpr TimeDelta Infinite() {
    return FromMilliseconds(std::numeric_limits<int64_t>::max());
  }
  static constexpr TimeDelta FromMilliseconds(int64_t ms) { return TimeDelta(ms); }

  constexpr int64_t ToMilliseconds() const { return ms_; }
  // Truncated toward zero: -1500 ms gives -1.
  constexpr int64_t ToSeconds() const { return ms_ / time::kMilliSecondsPerSecond; }
  constexpr bool IsZero() const { return ms_ == 0; }
  constexpr bool IsInfinite() const { return ms_ == std::numeric_limits<int64_t>::max(); }

  constexpr TimeDelta operator+(TimeDelta other) const { return TimeDelta(Wrap(ms_, other.ms_)); }
  constexpr TimeDelta operator-(TimeDelta other) const {
    return TimeDelta(Wrap(ms_, 0 - static_cast<uint64_t>(other.ms_)));
  }
  TimeDelta& operator+=(TimeDelta other) { return *this = *this + other; }
  TimeDelta& operator-=(TimeDelta other) { return *this = *this - other; }

  constexpr bool operator==(TimeDelta other) const { return ms_ == other.ms_; }
  constexpr bool operator!=(TimeDelta other) const { return ms_ != other.ms_; }
  constexpr bool operator<(TimeDelta other) const { return ms_ < other.ms_; }
  constexpr bool operator<=(TimeDelta other) const { return ms_ <= other.ms_; }
  constexpr bool operator>(TimeDelta other) const { return ms_ > other.ms_; }
  constexpr bool operator>=(TimeDelta other) const { return ms_ >= other.ms_; }

 private:
  constexpr explicit TimeDelta(int64_t ms) : ms_(ms) {}
  // Two's-complement sum without the undefined signed overflow.
  static constexpr int64_t Wrap(int64_t a, uint64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + b);
  }

  int64_t ms_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TIME_DELTA_H_
