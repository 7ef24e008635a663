#include "qovix_universal_transport/zorvat/core/alarm.h"

#include <cstdint>
#include <limits>

#include "sek_sdk/src/utils/net/engine/network_engine.h"

namespace qovix {
namespace zorvat {

void Alarm::Set(TimeDelta deadline) {
  deadline_ = deadline;
  SetImpl();
}

void Alarm::Cancel() {
  if (!IsSet()) return;
  deadline_ = TimeDelta::Infinite();
  CancelImpl();
}

void Alarm::Update(TimeDelta new_deadline, TimeDelta granularity) {
  if (new_deadline.ToMilliseconds() <= 0) {
    Cancel();
    return;
  }
  const bool was_set = IsSet();
  if (was_set) {
    // Distance in unsigned arithmetic: the two deadlines may lie 2^64 apart.
    const uint64_t a = static_cast<uint64_t>(new_deadline.ToMilliseconds());
    const uint64_t b = static_cast<uint64_t>(deadline_.ToMilliseconds());
    const uint64_t distance = a > b ? a - b : b - a;
    if (granularity.ToMilliseconds() > 0 &&
        distance < static_cast<uint64_t>(granularity.ToMilliseconds())) {
      return;
    }
  }
  deadline_ = new_deadline;
  if (was_set) {
    UpdateImpl();
  } else {
    SetImpl();
  }
}

void Alarm::Fire() {
  if (!IsSet()) return;
  deadline_ = TimeDelta::Infinite();
  if (callback_) callback_();
}

void Alarm::UpdateImpl() {
  const TimeDelta deadline = deadline_;
  deadline_ = TimeDelta::Infinite();
  CancelImpl();
  deadline_ = deadline;
  SetImpl();
}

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
