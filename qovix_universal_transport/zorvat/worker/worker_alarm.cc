#include "qovix_universal_transport/zorvat/worker/worker_alarm.h"

#include <cstdint>

#include "sek_sdk/src/utils/io_engine/network_engine.h"

namespace qovix {
namespace zorvat {

WorkerAlarm::WorkerAlarm(commons::NetworkEngine* engine, std::function<void()> callback,
                         commons::TickSource tick)
    : Alarm(std::move(callback)), engine_(engine), tick_(commons::tickSourceOr(std::move(tick))) {}

WorkerAlarm::~WorkerAlarm() { timer_.reset(); }

void WorkerAlarm::SetImpl() {
  const int64_t now = static_cast<int64_t>(tick_());
  const int64_t deadline = this->deadline().ToMilliseconds();
  const uint64_t delay =
      deadline > now ? static_cast<uint64_t>(deadline) - static_cast<uint64_t>(now) : 0;
  std::unique_ptr<commons::IoTimer> timer;
  if (engine_ != nullptr) {
    timer = engine_->createTimer(
        [this](commons::IoTimer*) {
          // One shot: drop the handle before the callback may arm a new one.
          timer_.reset();
          Fire();
        },
        delay, false);
    if (timer != nullptr) timer->start(delay);
  }
  timer_ = std::move(timer);
}

void WorkerAlarm::CancelImpl() { timer_.reset(); }

}  // namespace zorvat
}  // namespace qovix
