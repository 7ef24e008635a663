#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_CLOCK_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_CLOCK_H_

// How the last-mile probe keeps time: the monotonic clock and repeating
// timers of the worker it runs on. Its waits run to half a minute, so tests
// hand in a clock and timers they move by hand.
//
//   LastmileClock clock = lastmileClockOn(worker);
//   LastmileTimer resend = clock.makeTimer(100, [this] { onResendTick(); });
//   resend.reset();   // cancels, also from inside its own callback
//
// Thread: the timers fire on the worker that made them.

#include <cstdint>
#include <functional>
#include <memory>

#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace rtc {

class ILastmileTimer {
 public:
  virtual ~ILastmileTimer() = default;
};
using LastmileTimer = std::unique_ptr<ILastmileTimer>;

struct LastmileClock {
  commons::TickSource tick;
  // Calls `fire` every `ms` from now on; null when no timer could be made.
  std::function<LastmileTimer(uint64_t ms, std::function<void()> fire)> makeTimer;
};

// The real clock and the timers of `worker` (which must outlive them).
LastmileClock lastmileClockOn(commons::BaseWorker* worker);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_CLOCK_H_
