#include "qovix_universal_transport/zorvat/core/alarm.h"

#include <cstdint>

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

}  // namespace zorvat
}  // namespace qovix
