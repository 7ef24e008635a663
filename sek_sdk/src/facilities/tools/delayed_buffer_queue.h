#ifndef SEK_SDK_SRC_FACILITIES_TOOLS_DELAYED_BUFFER_QUEUE_H_
#define SEK_SDK_SRC_FACILITIES_TOOLS_DELAYED_BUFFER_QUEUE_H_

// A bounded first-in-first-out queue whose items leave, on a worker, no
// earlier than their due time (tick ms) and strictly in push order: an item
// not yet due holds back every later one.
//
//   auto queue = DelayedBufferQueue<Packet>::create(1000, 10, [](Packet& p) {
//     return send(p);
//   });
//   packet.dueTime = tickMs() + 40;
//   queue->push(packet);   // -1 when full
//
// While items wait, a periodic timer of `interval` ms drains the queue; an
// idle queue runs no timer, and the first push after idle drains at once.
// The consumer runs on the worker with no lock held, so it may push into the
// same queue and a slow consumer never blocks a pushing thread. Releasing the
// last reference drops the waiting items; queued drains and the timer hold
// the queue only weakly. Item needs a uint64_t `dueTime`, a default
// constructor and copy assignment.
//
// Thread: push from any thread; draining and the consumer on the worker.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/system/tick_source.h"

#include "sek_sdk/src/utils/errors/error_code.h"

namespace qovix {
namespace commons {
class BaseWorker;
class IoTimer;
}  // namespace commons

namespace util {

// The part of the queue that does not depend on the item type: the worker,
// the timer and the idle protocol.
class DelayedQueueCore : public std::enable_shared_from_this<DelayedQueueCore> {
 public:
  virtual ~DelayedQueueCore();
  DelayedQueueCore(const DelayedQueueCore&) = delete;
  DelayedQueueCore& operator=(const DelayedQueueCore&) = delete;

  // Whether a timer runs for the queue (read on the worker; for tests).
  bool timerRunning() const { return timer_running_; }
  const std::shared_ptr<commons::BaseWorker>& worker() const { return worker_; }

 protected:
  // `worker` null: the calling thread's worker, else the major worker.
  DelayedQueueCore(uint32_t interval_ms, std::shared_ptr<commons::BaseWorker> worker,
                   commons::TickSource tick);

  // After an item was stored, with mutex_ held: leaves idle and posts the
  // first drain.
  void wakeLocked() REQUIRES(mutex_);
  // Under mutex_ at time `now`: moves the due items aside; false when the
  // ring is empty afterwards.
  virtual bool takeDueLocked(uint64_t now) REQUIRES(mutex_) = 0;
  // Without the lock: hands the items moved aside to the consumer.
  virtual void deliverTaken() = 0;

  mutable commons::Mutex mutex_;

 private:
  // Worker: one drain, then the timer follows whether items remain.
  void drain() EXCLUDES(mutex_);
  void startTimer();
  void stopTimer();

  const uint32_t interval_ms_;
  std::shared_ptr<commons::BaseWorker> worker_;
  const commons::TickSource tick_;
  bool idle_ GUARDED_BY(mutex_) = true;
  // Worker only.
  std::unique_ptr<commons::IoTimer> timer_;
  bool timer_running_ = false;
};

template <typename Item>
class DelayedBufferQueue : public DelayedQueueCore {
 public:
  using Consumer = std::function<int(Item&)>;

  // Holds at most `capacity` items; the ring is allocated here, once.
  static std::shared_ptr<DelayedBufferQueue> create(
      uint32_t capacity, uint32_t interval_ms, Consumer consumer,
      std::shared_ptr<commons::BaseWorker> worker = nullptr, commons::TickSource tick = nullptr) {
    return std::shared_ptr<DelayedBufferQueue>(new DelayedBufferQueue(
        capacity, interval_ms, std::move(consumer), std::move(worker), std::move(tick)));
  }

  // 0 when stored; -1 when the queue is full (the item is not kept).
  int push(const Item& item) EXCLUDES(mutex_) {
    commons::MutexLock lock(&mutex_);
    uint32_t next = (write_ + 1) % slots_;
    if (next == read_) return rtc::errorResult(rtc::kErrFailed);
    ring_[write_] = item;
    write_ = next;
    wakeLocked();
    return 0;
  }

  size_t size() const EXCLUDES(mutex_) {
    commons::MutexLock lock(&mutex_);
    return (write_ + slots_ - read_) % slots_;
  }
  bool empty() const { return size() == 0; }

 private:
  DelayedBufferQueue(uint32_t capacity, uint32_t interval_ms, Consumer consumer,
                     std::shared_ptr<commons::BaseWorker> worker, commons::TickSource tick)
      : DelayedQueueCore(interval_ms, std::move(worker), std::move(tick)),
        consumer_(std::move(consumer)),
        slots_(capacity + 1),
        ring_(slots_) {}

  bool takeDueLocked(uint64_t now) override REQUIRES(mutex_) {
    while (read_ != write_ && ring_[read_].dueTime <= now) {
      taken_.push_back(std::move(ring_[read_]));
      ring_[read_] = Item();
      read_ = (read_ + 1) % slots_;
    }
    return read_ != write_;
  }

  void deliverTaken() override {
    for (Item& item : taken_) {
      if (consumer_) consumer_(item);
    }
    taken_.clear();
  }

  const Consumer consumer_;
  const uint32_t slots_;
  std::vector<Item> ring_ GUARDED_BY(mutex_);
  uint32_t read_ GUARDED_BY(mutex_) = 0;
  uint32_t write_ GUARDED_BY(mutex_) = 0;
  // Worker only: the items of the running drain (its capacity is kept).
  std::vector<Item> taken_;
};

}  // namespace util
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_TOOLS_DELAYED_BUFFER_QUEUE_H_
