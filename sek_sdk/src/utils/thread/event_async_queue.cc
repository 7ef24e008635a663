#include "sek_sdk/src/utils/thread/event_async_queue.h"

#include <event2/event.h>
#include <sys/resource.h>
#include <x86intrin.h>

#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace commons {
namespace {

const char kTag[] = "[EAQ]";

int64_t threadCpuTimeMs() {
  rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return static_cast<int64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

}  // namespace

async_queue_task::async_queue_task(std::function<void()> fn)
    : function(std::move(fn)), thread(pthread_self()) {}

async_queue_task::async_queue_task(async_queue_task&& other) noexcept
    : function(std::move(other.function)),
      id(other.id),
      thread(other.thread),
      permitted(std::move(other.permitted)),
      location(std::move(other.location)),
      executed(other.executed),
      traced(other.traced) {
  other.function = nullptr;
  other.id = 0;
  other.thread = 0;
  other.permitted.clear();
  other.executed = false;
  other.traced = false;
}

async_queue_task& async_queue_task::operator=(async_queue_task&& other) noexcept {
  if (this == &other) return *this;
  function = std::move(other.function);
  id = other.id;
  thread = other.thread;
  permitted = std::move(other.permitted);
  location = std::move(other.location);
  executed = other.executed;
  traced = other.traced;
  other.function = nullptr;
  other.id = 0;
  other.thread = 0;
  other.permitted.clear();
  other.executed = false;
  other.traced = false;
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
  std::deque<async_queue_task> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left.swap(tasks_);
  }
}

void EventAsyncQueue::onEvent(int, short, void* arg) {
  auto* queue = static_cast<EventAsyncQueue*>(arg);
  std::unique_lock<std::mutex> lock(queue->mutex_);
  queue->drainLocked(lock);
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
  async_queue_task dropped;  // destroyed after the lock is released
  bool was_empty = false;
  uint64_t drops_to_report = 0;
  uint32_t capacity = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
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
      dropped = std::move(tasks_.front());
      tasks_.pop_front();
      if (!stamps_.empty()) stamps_.pop_front();
      inflight_.subtract(1);
    }
    was_empty = tasks_.empty();
    tasks_.push_back(std::move(task));
    stamps_.push_back(stamp == 0 ? static_cast<int64_t>(tickMs()) : stamp);
    inflight_.add(1);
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
  std::lock_guard<std::mutex> lock(mutex_);
  if (event_ != nullptr) event_priority_set(event_, priority);
}

void EventAsyncQueue::setCapacity(uint32_t capacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  capacity_ = capacity;
}

size_t EventAsyncQueue::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

bool EventAsyncQueue::empty() { return size() == 0; }

uint64_t EventAsyncQueue::dropCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return drop_count_;
}

void EventAsyncQueue::recordPickupLocked() {
  if (stamps_.empty()) return;
  int64_t now = static_cast<int64_t>(tickMs());
  uint32_t wait = static_cast<uint32_t>(now - stamps_.front());
  stamps_.pop_front();
  total_wait_ms_ += wait;
  ++picked_count_;
  if (static_cast<int32_t>(wait) > max_wait_ms_) max_wait_ms_ = static_cast<int32_t>(wait);
  last_pickup_ms_.store(now, std::memory_order_relaxed);
  if (now - last_sample_ms_ > 1000) {
    cycle_sample_ = __rdtsc();
    cpu_time_sample_ = threadCpuTimeMs();
    last_sample_ms_ = now;
  }
}

void EventAsyncQueue::resetWaitBookkeepingLocked() {
  total_wait_ms_ = 0;
  picked_count_ = 0;
  max_wait_ms_ = 0;
  cycle_sample_ = 0;
  stamps_.clear();
}

void EventAsyncQueue::drainLocked(std::unique_lock<std::mutex>& lock) {
  while (!tasks_.empty()) {
    {
      async_queue_task task(std::move(tasks_.front()));
      tasks_.pop_front();
      recordPickupLocked();
      lock.unlock();
      if (executor_) {
        executor_(task);
        task.executed = true;
      }
      inflight_.subtract(1);
    }
    lock.lock();
  }
}

bool EventAsyncQueue::runTasks(pthread_t key) {
  if (!executor_) return false;
  bool ran = false;
  std::deque<async_queue_task> aside;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!tasks_.empty()) {
    async_queue_task task(std::move(tasks_.front()));
    tasks_.pop_front();
    recordPickupLocked();
    if (task.id != 0 && task.permitted.count(key) != 0) {
      lock.unlock();
      executor_(task);
      task.executed = true;
      inflight_.subtract(1);
      { async_queue_task done(std::move(task)); }
      ran = true;
      lock.lock();
    } else {
      aside.push_back(std::move(task));
    }
  }
  // Set-aside tasks keep their place and their in-flight count; their wait
  // starts again now.
  int64_t now = static_cast<int64_t>(tickMs());
  for (auto& task : aside) {
    tasks_.push_back(std::move(task));
    stamps_.push_back(now);
  }
  return ran;
}

void EventAsyncQueue::clear(bool run) {
  if (clearing_.exchange(true)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (run) {
    drainLocked(lock);
  } else {
    std::deque<async_queue_task> dropped;
    dropped.swap(tasks_);
    lock.unlock();
    size_t count = dropped.size();
    dropped.clear();
    if (count != 0) {
      commons::log(kLogWarning, "%s: DROP %zu task(s) in do_clear() (%s)", kTag, count,
                   name_.c_str());
    }
    lock.lock();
    inflight_.subtract(count);
  }
  resetWaitBookkeepingLocked();
  clearing_.store(false);
}

void EventAsyncQueue::close() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_.load()) return;
  closed_.store(true);
  drainLocked(lock);
  resetWaitBookkeepingLocked();
}

bool EventAsyncQueue::getStatistics(QueueStatistics* out) {
  if (out == nullptr) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  out->pendingTasks = static_cast<uint32_t>(stamps_.size());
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

int EventAsyncQueue::waitEmpty(int timeout_ms) { return inflight_.waitUntil(0, timeout_ms); }

}  // namespace commons
}  // namespace qovix
