#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_WORKER_ALARM_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_WORKER_ALARM_H_

// The transport's alarms on an SDK worker: what the worker's transport
// services hand out from CreateAlarm.
//
//   WorkerAlarm ack_alarm(worker->ioEngine(), [this] { SendAck(); });
//   ack_alarm.Update(now + delay, TimeDelta::FromMilliseconds(1));

#include <functional>
#include <memory>

#include "qovix_universal_transport/zorvat/core/alarm.h"
#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace commons {
class IoTimer;
class NetworkEngine;
}  // namespace commons

namespace zorvat {

// The alarm the transport uses: a one-shot timer on the owning worker's
// network engine.
// Thread: the owning worker.
class WorkerAlarm : public Alarm {
 public:
  // `tick` reads the monotonic clock (tickMs when empty).
  WorkerAlarm(commons::NetworkEngine* engine, std::function<void()> callback,
              commons::TickSource tick = nullptr);
  ~WorkerAlarm() override;

  // Whether its timer is scheduled (for tests).
  bool has_timer() const { return scheduled_; }

 protected:
  // Schedules the timer for deadline() - now (0 when past), moving it when
  // it was scheduled already.
  void SetImpl() override;
  void CancelImpl() override;
  void UpdateImpl() override { SetImpl(); }

 private:
  commons::NetworkEngine* engine_;
  commons::TickSource tick_;
  std::unique_ptr<commons::IoTimer> timer_;
  bool scheduled_ = false;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_WORKER_ALARM_H_
