#include "qovix_universal_transport/zorvat/core/bandwidth.h"

#include <cmath>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kMinBits = std::numeric_limits<int64_t>::min();

}  // namespace

void Bandwidth::ReportNegative(int64_t bits_per_second) { ZORVAT_CHECK_GE(bits_per_second, 0); }

Bandwidth Bandwidth::FromKBitsPerSecond(int64_t k_bits_per_second) {
  ZORVAT_CHECK(k_bits_per_second < kInfiniteBandwidth / 1000);
  if (k_bits_per_second >= kInfiniteBandwidth / 1000) return Bandwidth(kInfiniteBandwidth);
  if (k_bits_per_second <= kMinBits / 1000) return Bandwidth(kMinBits);
  return Bandwidth(k_bits_per_second * 1000);
}

Bandwidth Bandwidth::FromBytesAndTimeDeltaChecked(uint32_t bytes, TimeDelta d) {
  ZORVAT_CHECK_LT(bytes,
                  static_cast<uint32_t>(kInfiniteBandwidth / (8 * time::kMilliSecondsPerSecond)));
  if (d.IsZero()) return Bandwidth();
  const int64_t quotient =
      static_cast<int64_t>(bytes) * time::kMilliSecondsPerSecond / d.ToMilliseconds();
  return Bandwidth(quotient * 8);
}

Bandwidth Bandwidth::FromBytesOverDelta(TimeDelta d, uint32_t bytes) {
  if (d.IsZero()) return Bandwidth();
  return Raw(static_cast<int64_t>(bytes) * 8 * time::kMilliSecondsPerSecond / d.ToMilliseconds());
}

int64_t Bandwidth::ToBytesPerLongPeriod(TimeDelta period) const {
  const int64_t bytes_per_second = bits_per_second_ / 8;
  // The product left 64 bits; the quotient may still fit. Split the period
  // so that no step overflows: q × p / 1000 = q × (p / 1000) + q × (p % 1000) / 1000.
  const int64_t whole = period.ToMilliseconds() / time::kMilliSecondsPerSecond;
  const int64_t rest = period.ToMilliseconds() % time::kMilliSecondsPerSecond;
  const bool negative = (bytes_per_second < 0) != (period.ToMilliseconds() < 0);
  int64_t head = 0;
  if (__builtin_mul_overflow(bytes_per_second, whole, &head)) {
    return negative ? kMinBits : kInfiniteBandwidth;
  }
  // |q| < 2^60 and |rest| < 1000: q / 1000 × rest plus the remainder's share
  // stays in range and truncates the same way, both terms having one sign.
  const int64_t tail = bytes_per_second / 1000 * rest + bytes_per_second % 1000 * rest / 1000;
  int64_t sum = 0;
  if (__builtin_add_overflow(head, tail, &sum)) return negative ? kMinBits : kInfiniteBandwidth;
  return sum;
}

}  // namespace zorvat
}  // namespace qovix
