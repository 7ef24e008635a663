#include "sek_sdk/src/utils/thread/event_async_queue.h"

#include <event2/event.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/system/system_info.h"

namespace qovix {
namespace commons {
namespace {

const char kTag[] = "[EAQ]";
constexpr int kSpinRounds = 64;

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

// The capacity is a power of two, so that positions wrap with a mask.
void TaskRing::push_back(async_queue_task&& task) {
  if (count_ == slots_.size()) {
    std::vector<async_queue_task> grown(slots_.empty() ? 16 : slots_.size() * 2);
    const size_t mask = slots_.size() - 1;
    for (size_t i = 0; i < count_; ++i) grown[i] = std::move(slots_[(head_ + i) & mask]);
    slots_.swap(grown);
    head_ = 0;
  }
  slots_[(head_ + count_) & (slots_.size() - 1)] = std::move(task);
  ++count_;
}

async_queue_task TaskRing::pop_front() {
  async_queue_task task(std::move(slots_[head_]));
  head_ = (head_ + 1) & (slots_.size() - 1);
  --count_;
  return task;
}

void TaskRing::swap(TaskRing& other) {
  slots_.swap(other.slots_);
  std::swap(head_, other.head_);
  std::swap(count_, other.count_);
}

async_queue_task::async_queue_task(std::function<void()> fn)
    : function(std::move(fn)), thread(pthread_self()) {}

// A moved-from task is left empty (as default-constructed), so it is never
// run or counted twice.
async_queue_task::async_queue_task(async_queue_task&& other) noexcept { *this = std::move(other); }

async_queue_task& async_queue_task::operator=(async_queue_task&& other) noexcept {
  if (this == &other) return *this;
  function = std::move(other.function);
  id = other.id;
  thread = other.thread;
  permitted = std::move(other.permitted);
  location = std::move(other.location);
  executed = other.executed;
  traced = other.traced;
  queuedMs = other.queuedMs;
  pickedMs = other.pickedMs;
  endedMs = other.endedMs;
  other.function = nullptr;
  other.id = 0;
  other.thread = 0;
  other.permitted.clear();
  other.executed = false;
  other.traced = false;
  other.queuedMs = 0;
  other.pickedMs = 0;
  other.endedMs = 0;
  return *this;
}

async_queue_task::~async_queue_task() {
  if (function && !executed && !location.empty()) {
    commons::log(kLogWarning,
                 "async_queue_task: destroying UNEXECUTED task: id: %lld, location: %s",
                 static_cast<long long>(id), locationText(location).c_str());
  }
}

EventAsyncQueue::EventAsyncQueue(struct event_base* base, Executor executor, std::string name)
    : executor_(std::move(executor)), name_(std::move(name)) {
  if (base != nullptr)
    event_ = event_new(base, -1, EV_READ | EV_PERSIST, &EventAsyncQueue::onEvent, this);
  if (event_ == nullptr || event_add(event_, nullptr) != 0) {
    commons::log(kLogError, "%s: failed to create event async queue (%s)", kTag, name_.c_str());
    return;
  }
  closed_.store(false);
  commons::log(kLogDebug, "%s: event async queue created (%s): %p", kTag, name_.c_str(),
               static_cast<void*>(this));
}

EventAsyncQueue::~EventAsyncQueue() {
  if (event_ != nullptr) {
    if (event_del(event_) != 0)
      commons::log(kLogError, "%s: failed to delete event (%s)", kTag, name_.c_str());
    event_free(event_);
  }
  TaskRing left;
  {
    std::lock_guard<AdaptiveMutex> lock(mutex_);
    left.swap(tasks_);
  }
}

void EventAsyncQueue::onEvent(int, short, void* arg) {
  auto* queue = static_cast<EventAsyncQueue*>(arg);
  int64_t now = static_cast<int64_t>(tickMs());
  std::unique_lock<AdaptiveMutex> lock(queue->mutex_);
  queue->drainLocked(lock, now);
}

int EventAsyncQueue::post(std::function<void()> function, int64_t stamp) {
  async_queue_task task(std::move(function));
  return postTask(std::move(task), stamp);
}

int EventAsyncQueue::postTask(async_queue_task&& task, int64_t stamp) {
  if (closed_.load()) {
    commons::log(
        kLogError,
        "%s: failed to post queue task to event async queue since it has been closed (%s) - 1",
        kTag, name_.c_str());
    return -1;
  }
  // Stamped and recorded before the lock: the drain takes the same lock for
  // every task, so the critical section is kept to the list itself.
  task.queuedMs = stamp == 0 ? static_cast<int64_t>(tickMs()) : stamp;
  onQueued(task);
  async_queue_task dropped;  // destroyed after the lock is released
  bool was_empty = false;
  uint64_t drops_to_report = 0;
  uint32_t capacity = 0;
  {
    std::unique_lock<AdaptiveMutex> lock(mutex_);
    if (closed_.load()) {
      lock.unlock();
      commons::log(
          kLogError,
          "%s: failed to post queue task to event async queue since it has been closed (%s) - 2",
          kTag, name_.c_str());
      return -2;
    }
    if (capacity_ != 0 && tasks_.size() > capacity_) {
      ++drop_count_;
      if (drop_count_ % 1000 == 1) {
        drops_to_report = drop_count_;
        capacity = capacity_;
      }
      dropped = tasks_.pop_front();
    }
    // A drain in progress takes this task in its pass: no wake-up needed.
    was_empty = tasks_.empty() && !draining_;
    tasks_.push_back(std::move(task));
    queued_.store(tasks_.size(), std::memory_order_relaxed);
  }
  if (was_empty) event_active(event_, EV_READ, 0);
  if (drops_to_report != 0) {
    commons::log(kLogWarning,
                 "%s: DROP task in event async queue (%s), capacity: %zu, drop task cnt: %llu, "
                 "current thread: "
                 "%s (%llu).",
                 kTag, name_.c_str(), static_cast<size_t>(capacity),
                 static_cast<unsigned long long>(drops_to_report), currentThreadName(),
                 static_cast<unsigned long long>(currentThreadId()));
  }
  return 0;
}

int EventAsyncQueue::postWait(std::function<void()>, int*, int) { return -1; }

void EventAsyncQueue::complete(int) {}

void EventAsyncQueue::setPriority(int priority) {
  std::lock_guard<AdaptiveMutex> lock(mutex_);
  if (event_ != nullptr) event_priority_set(event_, priority);
}

void EventAsyncQueue::setCapacity(uint32_t capacity) {
  std::lock_guard<AdaptiveMutex> lock(mutex_);
  capacity_ = capacity;
}

size_t EventAsyncQueue::size() {
  std::lock_guard<AdaptiveMutex> lock(mutex_);
  return tasks_.size();
}

bool EventAsyncQueue::empty() { return size() == 0; }

uint64_t EventAsyncQueue::dropCount() {
  std::lock_guard<AdaptiveMutex> lock(mutex_);
  return drop_count_;
}

void EventAsyncQueue::recordPickupLocked(async_queue_task& task, int64_t now) {
  task.pickedMs = now;
  if (task.queuedMs == 0) return;
  // A caller's stamp may lie a little ahead of this thread's clock reading.
  uint32_t wait = now > task.queuedMs ? static_cast<uint32_t>(now - task.queuedMs) : 0;
  total_wait_ms_ += wait;
  ++picked_count_;
  if (static_cast<int32_t>(wait) > max_wait_ms_) max_wait_ms_ = static_cast<int32_t>(wait);
  last_pickup_ms_.store(now, std::memory_order_relaxed);
  if (now - last_sample_ms_ > 1000) {
    cycle_sample_ = cycleCount();
    cpu_time_sample_ = static_cast<int64_t>(threadCpuTimeMs());
    last_sample_ms_ = now;
  }
}

void EventAsyncQueue::resetWaitBookkeepingLocked() {
  total_wait_ms_ = 0;
  picked_count_ = 0;
  max_wait_ms_ = 0;
  cycle_sample_ = 0;
}

void EventAsyncQueue::taskEndedLocked() {
  --running_;
  if (idle_waiters_ != 0 && idleLocked()) idle_cond_.notify_all();
}

void EventAsyncQueue::drainLocked(std::unique_lock<AdaptiveMutex>& lock, int64_t first_now_ms) {
  draining_ = true;
  // The clock is read while the lock is free: a pickup is stamped with the
  // time the previous task ended.
  int64_t now = first_now_ms;
  while (true) {
    while (!tasks_.empty()) {
      int64_t ended = 0;
      {
        async_queue_task task(tasks_.pop_front());
        queued_.store(tasks_.size(), std::memory_order_relaxed);
        recordPickupLocked(task, now);
        ++running_;
        lock.unlock();
        if (executor_) {
          executor_(task);
          task.executed = true;
        }
        ended = task.endedMs;
      }
      now = ended != 0 ? ended : static_cast<int64_t>(tickMs());
      lock.lock();
      taskEndedLocked();
    }
    // A short spin before the loop goes back to sleep: a producer that posts
    // again within it finds the drain still running and needs no wake-up,
    // which costs both sides a system call.
    lock.unlock();
    bool more = false;
    for (int i = 0; i < kSpinRounds && !more; ++i) {
      spinPause();
      more = queued_.load(std::memory_order_relaxed) != 0;
    }
    lock.lock();
    if (tasks_.empty()) break;
  }
  draining_ = false;
}

bool EventAsyncQueue::runTasks(pthread_t key) {
  if (!executor_) return false;
  bool ran = false;
  std::vector<async_queue_task> aside;
  std::unique_lock<AdaptiveMutex> lock(mutex_);
  while (!tasks_.empty()) {
    async_queue_task task(tasks_.pop_front());
    recordPickupLocked(task, static_cast<int64_t>(tickMs()));
    if (task.id != 0 &&
        std::find(task.permitted.begin(), task.permitted.end(), key) != task.permitted.end()) {
      ++running_;
      lock.unlock();
      executor_(task);
      task.executed = true;
      { async_queue_task done(std::move(task)); }
      ran = true;
      lock.lock();
      taskEndedLocked();
    } else {
      aside.push_back(std::move(task));
    }
  }
  // Set-aside tasks keep their place and their in-flight count; their wait
  // starts again now.
  int64_t now = static_cast<int64_t>(tickMs());
  for (auto& task : aside) {
    task.queuedMs = now;
    tasks_.push_back(std::move(task));
  }
  queued_.store(tasks_.size(), std::memory_order_relaxed);
  return ran;
}

void EventAsyncQueue::clear(bool run) {
  if (clearing_.exchange(true)) return;
  std::unique_lock<AdaptiveMutex> lock(mutex_);
  if (run) {
    drainLocked(lock, static_cast<int64_t>(tickMs()));
  } else {
    size_t count = 0;
    {
      TaskRing dropped;
      dropped.swap(tasks_);
      queued_.store(0, std::memory_order_relaxed);
      lock.unlock();
      count = dropped.size();
    }
    if (count != 0) {
      commons::log(kLogWarning, "%s: DROP %zu task(s) in do_clear() (%s)", kTag, count,
                   name_.c_str());
    }
    lock.lock();
    if (idle_waiters_ != 0 && idleLocked()) idle_cond_.notify_all();
  }
  resetWaitBookkeepingLocked();
  clearing_.store(false);
}

void EventAsyncQueue::close() {
  std::unique_lock<AdaptiveMutex> lock(mutex_);
  if (closed_.load()) return;
  closed_.store(true);
  drainLocked(lock, static_cast<int64_t>(tickMs()));
  resetWaitBookkeepingLocked();
}

bool EventAsyncQueue::getStatistics(QueueStatistics* out) {
  if (out == nullptr) return true;
  std::lock_guard<AdaptiveMutex> lock(mutex_);
  out->pendingTasks = static_cast<uint32_t>(tasks_.size());
  out->pickedTasks = picked_count_;
  out->averageWaitMs = picked_count_ == 0 ? 0 : total_wait_ms_ / picked_count_;
  out->maxWaitMs = static_cast<uint32_t>(max_wait_ms_);
  out->cycleSample = cycle_sample_;
  out->cpuTimeSample = static_cast<uint64_t>(cpu_time_sample_);
  max_wait_ms_ = 0;
  picked_count_ = 0;
  total_wait_ms_ = 0;
  cycle_sample_ = 0;
  return true;
}

int EventAsyncQueue::waitEmpty(int timeout_ms) {
  std::unique_lock<AdaptiveMutex> lock(mutex_);
  if (idleLocked()) return 0;
  if (timeout_ms == 0) return -1;
  ++idle_waiters_;
  auto idle = [this] { return idleLocked(); };
  bool reached = true;
  if (timeout_ms < 0) {
    idle_cond_.wait(lock, idle);
  } else {
    reached = idle_cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), idle);
  }
  --idle_waiters_;
  return reached ? 0 : -1;
}

}  // namespace commons
}  // namespace qovix
