#ifndef SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CONFIG_CACHE_TEST_SUPPORT_H_
#define SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CONFIG_CACHE_TEST_SUPPORT_H_

// The clocks of the configuration cache tests.

#include <cstdint>

#include "sek_sdk/src/facilities/miscellaneous/config_cache.h"

namespace qovix {
namespace rtc {

// A monotonic and a wall clock the test moves by hand.
struct ManualClocks {
  uint64_t tick = 1000;
  uint64_t wall = 1700000000000;
  ConfigClock clock() {
    ConfigClock c;
    c.tickMs = [this] { return tick; };
    c.nowMs = [this] { return wall; };
    return c;
  }
  void advance(uint64_t ms) {
    tick += ms;
    wall += ms;
  }
  // A reboot `gap_ms` long: the wall clock moves on, the monotonic clock
  // starts again near 0.
  void reboot(uint64_t gap_ms) {
    wall += gap_ms;
    tick = 7;
  }
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CONFIG_CACHE_TEST_SUPPORT_H_
