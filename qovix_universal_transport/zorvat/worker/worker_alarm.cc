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
  if (timer_ == nullptr && engine_ != nullptr) {
    // Made once and re-armed from then on: a connection sets some alarm for
    // nearly every packet, and a new timer each time costs allocations and
    // an event of the library's.
    timer_ = engine_->createTimer(
        [this](commons::IoTimer*) {
          scheduled_ = false;
          Fire();
        },
        delay, false);
  }
  scheduled_ = timer_ != nullptr && timer_->start(delay) == 0;
}

void WorkerAlarm::CancelImpl() {
  if (timer_ != nullptr) timer_->stop();
  scheduled_ = false;
}

}  // namespace zorvat
}  // namespace qovix
