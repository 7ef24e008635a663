#ifndef SEK_SDK_SRC_UTILS_SYSTEM_TICK_SOURCE_H_
#define SEK_SDK_SRC_UTILS_SYSTEM_TICK_SOURCE_H_

// The monotonic clock as an injectable value, for classes whose time-outs
// tests drive by hand:
//
//   explicit Window(TickSource tick = nullptr) : tick_(tickSourceOr(std::move(tick))) {}
//   uint64_t now = tick_();

#include <cstdint>
#include <functional>
#include <utility>

#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace commons {

// Answers monotonic ms, as tickMs does.
using TickSource = std::function<uint64_t()>;

// `source` when set, else tickMs.
inline TickSource tickSourceOr(TickSource source) {
  if (source) return source;
  return [] { return tickMs(); };
}

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_SYSTEM_TICK_SOURCE_H_
