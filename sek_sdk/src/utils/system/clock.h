#ifndef SEK_SDK_SRC_UTILS_SYSTEM_CLOCK_H_
#define SEK_SDK_SRC_UTILS_SYSTEM_CLOCK_H_

#include <cstdint>

namespace qovix {
namespace commons {

// Wall-clock time in ms since 1970-01-01 UTC.
uint64_t nowMs();
// Same value as nowMs(); kept for callers that expect a corrected clock.
uint64_t correctedNowMs();
// Monotonic time in ms. Every time-out and interval of the SDK uses it.
uint64_t tickMs();

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_SYSTEM_CLOCK_H_
