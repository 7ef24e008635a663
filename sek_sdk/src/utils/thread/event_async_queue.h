#ifndef SEK_SDK_SRC_UTILS_THREAD_EVENT_ASYNC_QUEUE_H_
#define SEK_SDK_SRC_UTILS_THREAD_EVENT_ASYNC_QUEUE_H_

// The task queue of a worker: a first-in-first-out list of tasks served by one
// event of an event loop. Any thread may post; tasks run on the loop's thread.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/thread/task_location.h"

struct event;
struct event_base;

namespace qovix {
namespace commons {

// One queued task. Moving leaves the source empty. Destroying a task that has
// a function and a location but never ran logs a warning.
struct async_queue_task {
  async_queue_task() = default;
  explicit async_queue_task(std::function<void()> fn);
  async_queue_task(async_queue_task&& other) noexcept;
  async_queue_task& operator=(async_queue_task&& other) noexcept;
  async_queue_task(const async_queue_task&) = delete;
  async_queue_task& operator=(const async_queue_task&) = delete;
  ~async_queue_task();

  std::function<void()> function;
  // Non-zero only for synchronous calls from one worker to another.
  int64_t id = 0;
  // The thread that created the record.
  pthread_t thread = 0;
  // Threads whose waits may run this task, in ascending order.
  std::vector<pthread_t> permitted;
  Location location;
  bool executed = false;
  // A worker measures its asynchronous tasks (long-task report, history).
  bool traced = false;
  // Monotonic ms when queued, picked up and, when the executor measured the
  // run, ended.
  int64_t queuedMs = 0;
  int64_t pickedMs = 0;
  int64_t endedMs = 0;
};

// The queued tasks, oldest first: a ring that grows by doubling, so that
// queueing allocates nothing once it has warmed up.
class TaskRing {
 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  async_queue_task& front() { return slots_[head_]; }
  void push_back(async_queue_task&& task);
  async_queue_task pop_front();
  void swap(TaskRing& other);

 private:
  std::vector<async_queue_task> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

struct QueueStatistics {
  uint32_t pendingTasks = 0;
  uint32_t pickedTasks = 0;
  uint32_t averageWaitMs = 0;
  uint32_t maxWaitMs = 0;
  uint64_t cycleSample = 0;
  uint64_t cpuTimeSample = 0;
};

// Any thread may call any operation; tasks run on the loop's thread (or on the
// thread that closes or clears the queue with `run`).
class EventAsyncQueue {
 public:
  using Executor = std::function<void(async_queue_task&)>;

  // Creates the queue's event on `base`; isClosed() tells whether that failed.
  EventAsyncQueue(struct event_base* base, Executor executor, std::string name);
  EventAsyncQueue(const EventAsyncQueue&) = delete;
  EventAsyncQueue& operator=(const EventAsyncQueue&) = delete;
  virtual ~EventAsyncQueue();

  // A stamp of 0 means now (monotonic ms). 0 posted, -1 or -2 when closed;
  // a refused task stays with the caller.
  virtual int post(std::function<void()> function, int64_t stamp = 0);
  virtual int postTask(async_queue_task&& task, int64_t stamp = 0);
  // Not supported by a plain queue: -1.
  virtual int postWait(std::function<void()> function, int* reply, int timeout_ms);
  virtual void setPriority(int priority);
  // 0 is unlimited; a full queue drops its oldest task for each new one.
  virtual void setCapacity(uint32_t capacity);
  virtual size_t size();
  virtual bool empty();
  // Runs, on the calling thread, the queued synchronous tasks that `key` may
  // run; the others stay queued in order. True when one ran.
  virtual bool runTasks(pthread_t key);
  // Runs (`run`) or drops every queued task.
  virtual void clear(bool run);
  // Runs what is left on the calling thread and refuses later posts.
  virtual void close();
  virtual bool isClosed() const { return closed_.load(); }
  // Fills `out` and starts a new measuring interval; always true.
  virtual bool getStatistics(QueueStatistics* out);
  virtual int64_t lastPickupTime() const { return last_pickup_ms_.load(std::memory_order_relaxed); }
  // 0 once no task is queued or running, -1 when the time ran out.
  virtual int waitEmpty(int timeout_ms);
  // Replies to a postWait(); nothing on a plain queue.
  virtual void complete(int value);

  const std::string& name() const { return name_; }
  uint64_t dropCount();

 protected:
  // Runs every queued task; entered and left with `lock` held, released
  // while a task runs. `first_now_ms` is the monotonic time of entry.
  void drainLocked(std::unique_lock<AdaptiveMutex>& lock, int64_t first_now_ms);
  // Called for every task about to be queued on an open queue.
  virtual void onQueued(const async_queue_task& task) { (void)task; }

 private:
  static void onEvent(int fd, short what, void* arg);
  void recordPickupLocked(async_queue_task& task, int64_t now_ms);
  void taskEndedLocked();
  bool idleLocked() const { return tasks_.empty() && running_ == 0; }
  void resetWaitBookkeepingLocked();

  struct event* event_ = nullptr;
  std::atomic<bool> closed_{true};
  AdaptiveMutex mutex_;
  TaskRing tasks_;
  // A drain is running; it goes on until the queue is empty.
  bool draining_ = false;
  // tasks_.size(), readable without the lock (for the drain's spin).
  std::atomic<size_t> queued_{0};
  Executor executor_;
  const std::string name_;
  uint32_t capacity_ = 0;
  uint64_t drop_count_ = 0;
  std::atomic<bool> clearing_{false};
  // Tasks being run; with the queued ones, the tasks in flight. Kept under
  // the queue's lock so that posting and draining change no other shared
  // state, and waited on through `idle_cond_`.
  int running_ = 0;
  int idle_waiters_ = 0;
  std::condition_variable_any idle_cond_;
  uint32_t total_wait_ms_ = 0;
  uint32_t picked_count_ = 0;
  int32_t max_wait_ms_ = 0;
  std::atomic<int64_t> last_pickup_ms_{0};
  uint64_t cycle_sample_ = 0;
  int64_t cpu_time_sample_ = 0;
  int64_t last_sample_ms_ = 0;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_EVENT_ASYNC_QUEUE_H_
