#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_ALARM_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_ALARM_H_

// Deadline timers that the connection and its parts arm and re-arm.
// Deadlines are monotonic-clock time points in ms (TimeDelta); 0 (a fresh
// alarm) and Infinite both mean "not set".
//
//   std::unique_ptr<Alarm> ack_alarm = services->CreateAlarm([this] { SendAck(); });
//   ack_alarm->Update(now + delay, TimeDelta::FromMilliseconds(1));
//
// The core holds alarms through this base only; the runtime that drives the
// transport makes them (TransportServices::CreateAlarm).
//
// Firing clears the deadline before the callback runs, so the callback may
// arm its alarm again.

#include <functional>
#include <memory>

#include "qovix_universal_transport/zorvat/core/time_delta.h"

namespace qovix {
namespace zorvat {

// Thread: the worker that owns the transport session.
class Alarm {
 public:
  explicit Alarm(std::function<void()> callback) : callback_(std::move(callback)) {}
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;
  virtual ~Alarm() = default;

  // Stores the deadline and arms the timer, whatever the alarm's state.
  void Set(TimeDelta deadline);
  // Disarms a set alarm; nothing otherwise.
  void Cancel();
  bool IsSet() const { return deadline_.ToMilliseconds() > 0 && !deadline_.IsInfinite(); }
  // A deadline <= 0 cancels. A set alarm moves only when the new deadline
  // differs from the old by `granularity` or more; an unset one is armed.
  void Update(TimeDelta new_deadline, TimeDelta granularity);
  // Runs the callback of a set alarm, clearing the deadline first.
  void Fire();

  TimeDelta deadline() const { return deadline_; }

 protected:
  // Arms the underlying timer for deadline().
  virtual void SetImpl() = 0;
  // Disarms it.
  virtual void CancelImpl() = 0;
  // Moves an armed timer to deadline(): by default cancel, then set.
  virtual void UpdateImpl();

 private:
  std::function<void()> callback_;
  TimeDelta deadline_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_ALARM_H_
