#include "media_engine2/webrtc/modules/congestion_controller/network_units.h"

#include <algorithm>
#include <cmath>

namespace webrtc {

namespace {

constexpr int64_t kBitsPerByteTimesUsPerSecond = 8000000;

int64_t Infinity(bool negative) { return negative ? kMinusInfinity : kPlusInfinity; }

// a x b, or the infinity of the product's sign when it does not fit; a
// finite result never equals an infinity's value.
int64_t SaturatingMultiply(int64_t a, int64_t b) {
  int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product) || IsInfinite(product)) {
    return Infinity((a < 0) != (b < 0));
  }
  return product;
}

// (value + half) / divisor with halves away from zero, for divisor > 0;
// `value` is finite.
int64_t DivideRounded(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  const int64_t remainder = value % divisor;
  // 2 x |remainder| >= divisor, written without overflow.
  const int64_t magnitude = remainder < 0 ? -remainder : remainder;
  if (magnitude >= divisor - magnitude) return quotient + (value < 0 ? -1 : 1);
  return quotient;
}

}  // namespace

int64_t UsToMs(int64_t us) {
  if (IsInfinite(us)) return us;
  return DivideRounded(us, 1000);
}

int64_t MsToUs(int64_t ms) {
  if (IsInfinite(ms)) return ms;
  return SaturatingMultiply(ms, 1000);
}

int64_t RateTimesSpanToBytes(int64_t rate_bps, int64_t span_us) {
  if (rate_bps == 0 || span_us == 0) return 0;
  if (IsInfinite(rate_bps) || IsInfinite(span_us)) return Infinity((rate_bps < 0) != (span_us < 0));
  // rate x span / 8e6 = rate x q + rate x r / 8e6 with span = q x 8e6 + r,
  // so that a product larger than 64 bits does not spoil a result that fits.
  const int64_t quotient = span_us / kBitsPerByteTimesUsPerSecond;
  const int64_t remainder = span_us % kBitsPerByteTimesUsPerSecond;
  const int64_t whole = SaturatingMultiply(rate_bps, quotient);
  if (IsInfinite(whole)) return whole;
  // rate x r may overflow for rates above a terabit per second: split the
  // rate the same way (b x r stays below 2^46).
  const int64_t rate_quotient = rate_bps / kBitsPerByteTimesUsPerSecond;
  const int64_t rate_remainder = rate_bps % kBitsPerByteTimesUsPerSecond;
  const int64_t part = rate_quotient * remainder +
                       DivideRounded(rate_remainder * remainder, kBitsPerByteTimesUsPerSecond);
  int64_t sum = 0;
  if (__builtin_add_overflow(whole, part, &sum) || IsInfinite(sum)) {
    return Infinity((rate_bps < 0) != (span_us < 0));
  }
  return sum;
}

int64_t BytesOverSpanToRate(int64_t bytes, int64_t span_us) {
  if (bytes == 0) return 0;
  if (span_us == 0 || IsInfinite(bytes)) return Infinity((bytes < 0) != (span_us < 0));
  if (IsInfinite(span_us)) return 0;
  const int64_t scaled = SaturatingMultiply(bytes, kBitsPerByteTimesUsPerSecond);
  if (!IsInfinite(scaled)) return scaled / span_us;
  // bytes x 8e6 does not fit: divide first. q x 8e6 + r x 8e6 / span, where
  // r x 8e6 may still overflow for spans over a million seconds; then the
  // remainder's share is taken in floating point.
  const int64_t quotient = bytes / span_us;
  const int64_t remainder = bytes % span_us;
  const int64_t whole = SaturatingMultiply(quotient, kBitsPerByteTimesUsPerSecond);
  if (IsInfinite(whole)) return whole;
  int64_t part = SaturatingMultiply(remainder, kBitsPerByteTimesUsPerSecond);
  if (IsInfinite(part)) {
    part = static_cast<int64_t>(static_cast<double>(remainder) /
                                (static_cast<double>(span_us) / kBitsPerByteTimesUsPerSecond));
  } else {
    part /= span_us;
  }
  int64_t sum = 0;
  if (__builtin_add_overflow(whole, part, &sum) || IsInfinite(sum)) return Infinity(bytes < 0);
  return sum;
}

PacerConfig MakePacerConfig(int64_t at_time_us, int64_t bandwidth_bps, int64_t min_pacing_rate_bps,
                            double pacing_factor, int64_t max_padding_rate_bps) {
  constexpr int64_t kOneSecondUs = 1000000;
  double pacing_rate_bps =
      static_cast<double>(std::max(bandwidth_bps, min_pacing_rate_bps)) * pacing_factor;
  if (!std::isfinite(pacing_rate_bps) || pacing_rate_bps < 0) pacing_rate_bps = 0;
  const int64_t pacing_rate = static_cast<int64_t>(std::llround(std::min(pacing_rate_bps, 1e15)));
  PacerConfig config;
  config.at_time = at_time_us;
  config.data_window = RateTimesSpanToBytes(pacing_rate, kOneSecondUs);
  config.time_window = kOneSecondUs;
  config.pad_window =
      RateTimesSpanToBytes(std::min(bandwidth_bps, max_padding_rate_bps), kOneSecondUs);
  return config;
}

PacingSettings::PacingSettings(const StreamsConfig& initial)
    : pacing_factor_(initial.pacing_factor.value_or(kDefaultPacingFactor)),
      min_pacing_rate_bps_(initial.min_pacing_rate.value_or(0)),
      max_padding_rate_bps_(initial.max_padding_rate.value_or(0)) {}

bool PacingSettings::Update(const StreamsConfig& msg) {
  bool changed = false;
  if (msg.pacing_factor && *msg.pacing_factor != pacing_factor_) {
    pacing_factor_ = *msg.pacing_factor;
    changed = true;
  }
  if (msg.min_pacing_rate && *msg.min_pacing_rate != min_pacing_rate_bps_) {
    min_pacing_rate_bps_ = *msg.min_pacing_rate;
    changed = true;
  }
  if (msg.max_padding_rate && *msg.max_padding_rate != max_padding_rate_bps_) {
    max_padding_rate_bps_ = *msg.max_padding_rate;
    changed = true;
  }
  return changed;
}

PacerConfig PacingSettings::ConfigFor(int64_t at_time_us, int64_t bandwidth_bps) const {
  return MakePacerConfig(at_time_us, bandwidth_bps, min_pacing_rate_bps_, pacing_factor_,
                         max_padding_rate_bps_);
}

TargetTransferRate MakeTargetTransferRate(int64_t at_time_us, int64_t bandwidth_bps,
                                          int64_t round_trip_time_us, int64_t bwe_period_us,
                                          float loss_rate_ratio) {
  TargetTransferRate target_rate;
  target_rate.at_time = at_time_us;
  target_rate.network_estimate.at_time = at_time_us;
  target_rate.network_estimate.bandwidth = bandwidth_bps;
  target_rate.network_estimate.round_trip_time = round_trip_time_us;
  target_rate.network_estimate.bwe_period = bwe_period_us;
  target_rate.network_estimate.loss_rate_ratio = loss_rate_ratio;
  target_rate.target_rate = bandwidth_bps;
  return target_rate;
}

}  // namespace webrtc
