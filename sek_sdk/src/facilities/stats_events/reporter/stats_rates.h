#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_RATES_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_RATES_H_

// How a statistics section turns a {previous, current} pair of readings taken
// 2 s apart into one figure. Differences wrap in the field's own width
// instead of overflowing, so a counter that went down gives a negative rate
// (and a large unsigned one); nothing is clamped.

#include <cmath>
#include <cstdint>

namespace qovix {
namespace rtc {
namespace stats_rates {

// (current - previous + 1) / 2, truncating toward zero.
inline int32_t rate(int32_t current, int32_t previous) {
  const auto delta =
      static_cast<int32_t>(static_cast<uint32_t>(current) - static_cast<uint32_t>(previous) + 1u);
  return delta / 2;
}
inline int64_t rate(int64_t current, int64_t previous) {
  const auto delta =
      static_cast<int64_t>(static_cast<uint64_t>(current) - static_cast<uint64_t>(previous) + 1u);
  return delta / 2;
}
// The 64-bit rate kept in a 32-bit field (its low half).
inline int32_t rate32(int64_t current, int64_t previous) {
  return static_cast<int32_t>(static_cast<uint64_t>(rate(current, previous)));
}

// (current - previous + 1) as unsigned 32 bits, halved.
inline uint32_t urate(uint32_t current, uint32_t previous) {
  return (current - previous + 1u) >> 1;
}

inline int32_t diff(int32_t current, int32_t previous) {
  return static_cast<int32_t>(static_cast<uint32_t>(current) - static_cast<uint32_t>(previous));
}
inline int64_t diff(int64_t current, int64_t previous) {
  return static_cast<int64_t>(static_cast<uint64_t>(current) - static_cast<uint64_t>(previous));
}

// Per-second hundredths of a floating total.
inline int32_t scaled(double current, double previous) {
  return static_cast<int32_t>(std::trunc((current - previous + 2.0 - 1.0) * 0.5 * 100.0));
}

// Percentage points of a floating fraction.
inline int32_t pct(float current, float previous) {
  return static_cast<int32_t>(std::trunc(100.0f * current - 100.0f * previous));
}
inline int32_t pct(double current, double previous) {
  return static_cast<int32_t>(std::trunc(100.0 * current - 100.0 * previous));
}

// Mean per item over the period: rate(total) / rate(count), rounded; 0 when
// no item was counted.
inline int32_t avg(int64_t total, int64_t previous_total, int64_t count, int64_t previous_count) {
  if (diff(count, previous_count) < 1) return 0;
  const double items = static_cast<double>(rate(count, previous_count));
  if (items == 0.0) return 0;
  return static_cast<int32_t>(
      std::trunc(static_cast<double>(rate(total, previous_total)) / items + 0.5));
}

}  // namespace stats_rates
}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_RATES_H_
