#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_ROUNDING_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_ROUNDING_H_

// Rounding of the transport's per-packet arithmetic without library calls:
// the RTT statistics, the loss detector and the senders round on every
// acknowledgement, where a call into libm costs more than the rest of the
// step.
//
//   int64_t smoothed = RoundHalfAway(0.875 * old) + RoundHalfAway(0.125 * sample);
//
// Thread: any; pure functions.

#include <cmath>
#include <cstdint>

namespace qovix {
namespace zorvat {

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

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_ROUNDING_H_
