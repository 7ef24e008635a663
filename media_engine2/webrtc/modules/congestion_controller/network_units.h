#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_NETWORK_UNITS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_NETWORK_UNITS_H_

// Conversions between the units of the network-control records: times and
// spans in microseconds, rates in bits per second, sizes in bytes, each an
// int64 where the largest value (kNotSet) is plus infinity and the smallest
// minus infinity. Infinities pass through every conversion, a result too big
// for 64 bits becomes an infinity of its sign, and a zero span never divides.

#include <cstdint>
#include <limits>

#include "media_engine2/webrtc/rtc_base/network_control_records.h"

namespace webrtc {

constexpr int64_t kPlusInfinity = kNotSet;
constexpr int64_t kMinusInfinity = std::numeric_limits<int64_t>::min();

inline bool IsInfinite(int64_t value) { return value == kPlusInfinity || value == kMinusInfinity; }

// Rounds to the nearest millisecond, halves away from zero: 1499 us -> 1,
// 1500 us -> 2, -1500 us -> -2.
int64_t UsToMs(int64_t us);
int64_t MsToUs(int64_t ms);

// The bytes sent at `rate_bps` during `span_us`, rounded to the nearest
// byte: (rate x span + 4,000,000) / 8,000,000.
int64_t RateTimesSpanToBytes(int64_t rate_bps, int64_t span_us);
// The rate (bps) of `bytes` over `span_us`, truncated: bytes x 8,000,000 /
// span. A zero span gives plus infinity (0 for zero bytes); an infinite span
// gives 0.
int64_t BytesOverSpanToRate(int64_t bytes, int64_t span_us);

// The pacing and padding rates (bps) a pacer configuration stands for.
inline int64_t PacingRate(const PacerConfig& config) {
  return BytesOverSpanToRate(config.data_window, config.time_window);
}
inline int64_t PaddingRate(const PacerConfig& config) {
  return BytesOverSpanToRate(config.pad_window, config.time_window);
}

// The controllers' pacer configuration for `at_time_us`: pacing at
// max(bandwidth, min_pacing_rate) x pacing_factor (rounded), padding up to
// min(bandwidth, max_padding_rate), over a one-second window. A factor that
// is not a finite positive number gives no pacing rate.
PacerConfig MakePacerConfig(int64_t at_time_us, int64_t bandwidth_bps, int64_t min_pacing_rate_bps,
                            double pacing_factor, int64_t max_padding_rate_bps);

// The pacing settings a controller keeps from the streams configuration. A
// value the first configuration leaves unset starts at a pacing factor of
// 2.5, no minimum pacing rate and no padding; a later configuration replaces
// only the values it carries.
class PacingSettings {
 public:
  static constexpr double kDefaultPacingFactor = 2.5;

  explicit PacingSettings(const StreamsConfig& initial);

  // Takes the values `msg` carries; true when one of them changed, that is
  // when the pacer needs a new configuration.
  bool Update(const StreamsConfig& msg);
  // MakePacerConfig with these settings.
  PacerConfig ConfigFor(int64_t at_time_us, int64_t bandwidth_bps) const;

 private:
  double pacing_factor_;
  int64_t min_pacing_rate_bps_;
  int64_t max_padding_rate_bps_;
};

// A controller's target transfer rate at `at_time_us`: the estimate is the
// target.
TargetTransferRate MakeTargetTransferRate(int64_t at_time_us, int64_t bandwidth_bps,
                                          int64_t round_trip_time_us, int64_t bwe_period_us,
                                          float loss_rate_ratio);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_NETWORK_UNITS_H_
