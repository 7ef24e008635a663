#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_NUMERICS_SEQUENCE_NUMBER_UTIL_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_NUMERICS_SEQUENCE_NUMBER_UTIL_H_

// Wrap-around order of sequence numbers, picture ids and layer indexes
// modulo M (a power of two up to the width of T), and an unwrapper that
// turns such values into a 64-bit count that never wraps.
//
//   AheadOf<uint16_t>(1, 65535)              -> true (1 follows 65535)
//   AheadOf<uint16_t, 1 << 15>(0, 32767)     -> true (15-bit picture ids)
//   SeqNumUnwrapper<uint8_t> u; u.Unwrap(255); u.Unwrap(0) -> one more

#include <cstdint>
#include <limits>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

template <typename T, uint64_t M = uint64_t{std::numeric_limits<T>::max()} + 1>
inline T ForwardDiff(T a, T b) {
  return static_cast<T>((static_cast<uint64_t>(b) + M - a) % M);
}

template <typename T, uint64_t M = uint64_t{std::numeric_limits<T>::max()} + 1>
inline T ReverseDiff(T a, T b) {
  return static_cast<T>((static_cast<uint64_t>(a) + M - b) % M);
}

// a is newer than b: a != b and the forward distance from b is below M / 2,
// or exactly M / 2 with a numerically larger.
template <typename T, uint64_t M = uint64_t{std::numeric_limits<T>::max()} + 1>
inline bool AheadOf(T a, T b) {
  const uint64_t forward = ForwardDiff<T, M>(b, a);
  if (forward == M / 2) return b < a;
  return a != b && forward < M / 2;
}

template <typename T, uint64_t M = uint64_t{std::numeric_limits<T>::max()} + 1>
inline bool AheadOrAt(T a, T b) {
  return a == b || AheadOf<T, M>(a, b);
}

// Orders sets oldest first (wrap-around order).
template <typename T, uint64_t M = uint64_t{std::numeric_limits<T>::max()} + 1>
struct AscendingSeqNumComp {
  bool operator()(T a, T b) const { return AheadOf<T, M>(b, a); }
};

template <typename T, uint64_t M = uint64_t{std::numeric_limits<T>::max()} + 1>
class SeqNumUnwrapper {
 public:
  static constexpr int64_t kStart = 1000000000000000000;

  int64_t Unwrap(T value) {
    if (!has_last_) {
      has_last_ = true;
      last_value_ = value;
      return last_unwrapped_;
    }
    int64_t unwrapped;
    if (AheadOrAt<T, M>(value, last_value_)) {
      unwrapped = last_unwrapped_ + ForwardDiff<T, M>(last_value_, value);
      RTC_CHECK_GE(unwrapped, last_unwrapped_) << "unwrapped >= last_unwrapped_";
    } else {
      unwrapped = last_unwrapped_ - ReverseDiff<T, M>(last_value_, value);
      RTC_CHECK_LT(unwrapped, last_unwrapped_) << "unwrapped < last_unwrapped_";
    }
    last_value_ = value;
    last_unwrapped_ = unwrapped;
    return unwrapped;
  }

 private:
  int64_t last_unwrapped_ = kStart;
  bool has_last_ = false;
  T last_value_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_NUMERICS_SEQUENCE_NUMBER_UTIL_H_
