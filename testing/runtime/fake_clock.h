#ifndef TESTING_RUNTIME_FAKE_CLOCK_H_
#define TESTING_RUNTIME_FAKE_CLOCK_H_

// A monotonic clock that a test moves by hand, handed to classes that take a
// TickSource:
//
//   FakeClock clock;
//   Window window(clock.source());
//   clock.advance(25);

#include <cstdint>

#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace testing {

struct FakeClock {
  // Well away from 0, as a real monotonic clock is.
  uint64_t now = 1000000;

  void advance(uint64_t ms) { now += ms; }
  // Reads `now` at every call; the clock must outlive the source.
  commons::TickSource source() {
    return [this] { return now; };
  }
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RUNTIME_FAKE_CLOCK_H_
