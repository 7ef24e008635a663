#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_BANDWIDTH_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_BANDWIDTH_H_

// Rates of the universal transport in bits per second.
//
//   Bandwidth rate = Bandwidth::FromBytesAndTimeDelta(bytes, interval);
//   int64_t budget = (rate * 1.25f).ToBytesPerPeriod(TimeDelta::FromMilliseconds(20));
//
// A valid rate is not negative; a negative one is held all the same and
// reported as a check line. Conversions that would leave the 64-bit range
// saturate (kInfiniteBandwidth above, INT64_MIN below) instead of wrapping.
// An 8-byte value copied freely.

#include <cmath>
#include <cstdint>
#include <limits>

#include "qovix_universal_transport/zorvat/core/time_delta.h"

namespace qovix {
namespace zorvat {

constexpr int64_t kInfiniteBandwidth = std::numeric_limits<int64_t>::max();

class Bandwidth {
 public:
  constexpr Bandwidth() = default;
  // Reports "Check failed: (bits_per_second) >= (0)" for a negative rate and
  // keeps it.
  explicit Bandwidth(int64_t bits_per_second) : bits_per_second_(bits_per_second) {
    // Inline: rates are built several times per acknowledgement.
    if (bits_per_second < 0) ReportNegative(bits_per_second);
  }

  static constexpr Bandwidth Zero() { return Bandwidth(); }
  static Bandwidth Infinite() { return Bandwidth(kInfiniteBandwidth); }
  static Bandwidth FromBitsPerSecond(int64_t bits_per_second) { return Bandwidth(bits_per_second); }
  // k × 1000; a k of kInfiniteBandwidth / 1000 or more is reported and gives
  // kInfiniteBandwidth.
  static Bandwidth FromKBitsPerSecond(int64_t k_bits_per_second);
  // ((bytes × 1000) / d) × 8: the division comes first, so the result is a
  // multiple of 8. A d of 0 gives 0.
  static Bandwidth FromBytesAndTimeDelta(uint32_t bytes, TimeDelta d) {
    // Inline for the usual counts; the checked form reports the rest.
    if (bytes >= kCheckedBytes) return FromBytesAndTimeDeltaChecked(bytes, d);
    if (d.IsZero()) return Bandwidth();
    return Bandwidth(static_cast<int64_t>(bytes) * 1000 / d.ToMilliseconds() * 8);
  }
  // (bytes × 8000) / d without the validating checks; a d of 0 gives 0.
  static Bandwidth FromBytesOverDelta(TimeDelta d, uint32_t bytes);

  constexpr int64_t ToBitsPerSecond() const { return bits_per_second_; }
  constexpr int64_t ToKBitsPerSecond() const { return bits_per_second_ / 1000; }
  // (bps / 8) × p / 1000, each step truncated toward zero; saturates.
  int64_t ToBytesPerPeriod(TimeDelta period) const {
    int64_t product = 0;
    if (!__builtin_mul_overflow(bits_per_second_ / 8, period.ToMilliseconds(), &product)) {
      return product / 1000;
    }
    return ToBytesPerLongPeriod(period);
  }
  constexpr bool IsZero() const { return bits_per_second_ == 0; }
  constexpr bool IsInfinite() const { return bits_per_second_ == kInfiniteBandwidth; }

  // Scales through single precision (16,777,217 × 1.0 gives 16,777,216),
  // truncating toward zero; 2^63 and above give kInfiniteBandwidth, -2^63
  // and below INT64_MIN, NaN 0. Inline: the BBR senders scale rates on
  // every acknowledgement.
  Bandwidth operator*(float gain) const {
    const float product = static_cast<float>(bits_per_second_) * gain;
    // 2^63 is exact in single precision; every float below it converts.
    constexpr float kTwoTo63 = 9223372036854775808.0f;
    if (std::isnan(product)) return Bandwidth(0);
    if (product >= kTwoTo63) return Bandwidth(kInfiniteBandwidth);
    if (product <= -kTwoTo63) return Bandwidth(std::numeric_limits<int64_t>::min());
    return Bandwidth(static_cast<int64_t>(product));
  }

  Bandwidth operator+(Bandwidth other) const {
    return Raw(static_cast<int64_t>(static_cast<uint64_t>(bits_per_second_) +
                                    static_cast<uint64_t>(other.bits_per_second_)));
  }
  Bandwidth operator-(Bandwidth other) const {
    return Raw(static_cast<int64_t>(static_cast<uint64_t>(bits_per_second_) -
                                    static_cast<uint64_t>(other.bits_per_second_)));
  }
  constexpr bool operator==(Bandwidth other) const {
    return bits_per_second_ == other.bits_per_second_;
  }
  constexpr bool operator!=(Bandwidth other) const { return !(*this == other); }
  constexpr bool operator<(Bandwidth other) const {
    return bits_per_second_ < other.bits_per_second_;
  }
  constexpr bool operator<=(Bandwidth other) const {
    return bits_per_second_ <= other.bits_per_second_;
  }
  constexpr bool operator>(Bandwidth other) const { return other < *this; }
  constexpr bool operator>=(Bandwidth other) const { return other <= *this; }

 private:
  // The byte count from which FromBytesAndTimeDelta reports a check line
  // (the 64-bit limit's quotient taken to 32 bits, as it always was).
  static constexpr uint32_t kCheckedBytes = static_cast<uint32_t>(kInfiniteBandwidth / 8000);
  static Bandwidth FromBytesAndTimeDeltaChecked(uint32_t bytes, TimeDelta d);
  static void ReportNegative(int64_t bits_per_second);
  // ToBytesPerPeriod where bytes per second × period leaves 64 bits.
  int64_t ToBytesPerLongPeriod(TimeDelta period) const;

  // Stores without the check: sums and differences are not validated.
  static Bandwidth Raw(int64_t bits_per_second) {
    Bandwidth b;
    b.bits_per_second_ = bits_per_second;
    return b;
  }

  int64_t bits_per_second_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_BANDWIDTH_H_
