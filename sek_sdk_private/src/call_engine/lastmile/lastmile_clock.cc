#include "sek_sdk_private/src/call_engine/lastmile/lastmile_clock.h"

#include <utility>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

class IoLastmileTimer : public ILastmileTimer {
 public:
  explicit IoLastmileTimer(commons::IoTimerPtr timer) : timer_(std::move(timer)) {}

 private:
  commons::IoTimerPtr timer_;
};

}  // namespace

LastmileClock lastmileClockOn(commons::BaseWorker* worker) {
  LastmileClock clock;
  clock.tick = commons::tickSourceOr(nullptr);
  clock.makeTimer = [worker](uint64_t ms, std::function<void()> fire) -> LastmileTimer {
    if (worker == nullptr) return nullptr;
    commons::IoTimerPtr timer = worker->createTimer(std::move(fire), ms, true);
    if (!timer) return nullptr;
    return std::make_unique<IoLastmileTimer>(std::move(timer));
  };
  return clock;
}

}  // namespace rtc
}  // namespace qovix
