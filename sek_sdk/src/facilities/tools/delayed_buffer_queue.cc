#include "sek_sdk/src/facilities/tools/delayed_buffer_queue.h"

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace util {
namespace {

std::shared_ptr<commons::BaseWorker> queueWorker(std::shared_ptr<commons::BaseWorker> given) {
  if (given) return given;
  commons::WorkerThreadContext* current = commons::currentWorker();
  if (current != nullptr && current->workerRef) return current->workerRef;
  commons::UtilitiesContext* utilities = commons::utilitiesContext();
  if (utilities == nullptr || !utilities->threadPool) return nullptr;
  return utilities->threadPool->majorWorker();
}

}  // namespace

DelayedQueueCore::DelayedQueueCore(uint32_t interval_ms,
                                   std::shared_ptr<commons::BaseWorker> worker,
                                   commons::TickSource tick)
    : interval_ms_(interval_ms),
      worker_(queueWorker(std::move(worker))),
      tick_(commons::tickSourceOr(std::move(tick))) {}

DelayedQueueCore::~DelayedQueueCore() {
  if (!timer_) return;
  // The timer belongs to the worker's thread: it is freed there.
  if (worker_ && !worker_->onOwnThread()) {
    commons::IoTimer* timer = timer_.release();
    if (worker_->asyncCall(QOVIX_FROM_HERE, [timer] { delete timer; }) != 0) delete timer;
  }
}

void DelayedQueueCore::wakeLocked() {
  if (!idle_) return;
  if (!worker_) {
    commons::log(commons::kLogError, "[DBQ]: no worker to drain the queue");
    return;
  }
  std::weak_ptr<DelayedQueueCore> weak = weak_from_this();
  int result = worker_->asyncCall(QOVIX_FROM_HERE, [weak] {
    if (std::shared_ptr<DelayedQueueCore> self = weak.lock()) self->drain();
  });
  // A refused post leaves the queue idle, so the next push tries again.
  if (result == 0) idle_ = false;
}

void DelayedQueueCore::drain() {
  bool remain;
  {
    commons::MutexLock lock(&mutex_);
    remain = takeDueLocked(tick_());
    if (!remain) idle_ = true;
  }
  deliverTaken();
  // A push after the lock was released finds the queue idle and posts a
  // drain of its own, which starts the timer again.
  if (remain) {
    startTimer();
  } else {
    stopTimer();
  }
}

void DelayedQueueCore::startTimer() {
  if (timer_running_) return;
  if (!timer_) {
    std::weak_ptr<DelayedQueueCore> weak = weak_from_this();
    timer_ = worker_->createTimer(
        [weak] {
          if (std::shared_ptr<DelayedQueueCore> self = weak.lock()) self->drain();
        },
        interval_ms_, true);
    timer_running_ = timer_ != nullptr;
    return;
  }
  timer_running_ = timer_->start(interval_ms_) == 0;
}

void DelayedQueueCore::stopTimer() {
  if (!timer_running_) return;
  timer_->stop();
  timer_running_ = false;
}

}  // namespace util
}  // namespace qovix
