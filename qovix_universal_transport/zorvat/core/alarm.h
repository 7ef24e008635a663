#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_ALARM_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_ALARM_H_

// Deadline timers that the connection and its parts arm and re-arm.
// Deadlines are monotonic-clock time points in ms (TimeDelta); 0 (a fresh
// alarm) and Infinite both mean "not set".
//
//   WorkerAlarm ack_alarm(worker->ioEngine(), [this] { SendAck(); });
//   ack_alarm.Update(now + delay, TimeDelta::FromMilliseconds(1));
//
// Firing clears the deadline before the callback runs, so the callback may
// arm its alarm again.

#include <functional>
#include <memory>

#include "qovix_universal_transport/zorvat/core/time_delta.h"
#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace commons {
class IoTimer;
class NetworkEngine;
}  // namespace commons

namespace zorvat {

// Used on the thread of the worker that owns the transport session.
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

// The alarm the transport uses: a one-shot timer on the owning worker's
// network engine. Used on that worker's thread.
class WorkerAlarm : public Alarm {
 public:
  // `tick` reads the monotonic clock (tickMs when empty).
  WorkerAlarm(commons::NetworkEngine* engine, std::function<void()> callback,
              commons::TickSource tick = nullptr);
  ~WorkerAlarm() override;

  // Whether a timer is scheduled (for tests).
  bool has_timer() const { return timer_ != nullptr; }

 protected:
  // Schedules a timer for deadline() - now (0 when past) and releases the
  // previous one.
  void SetImpl() override;
  void CancelImpl() override;
  void UpdateImpl() override { SetImpl(); }

 private:
  commons::NetworkEngine* engine_;
  commons::TickSource tick_;
  std::unique_ptr<commons::IoTimer> timer_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_ALARM_H_
