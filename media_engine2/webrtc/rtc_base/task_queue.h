#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_TASK_QUEUE_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_TASK_QUEUE_H_

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace rtc {

// A task of a TaskQueue. After Run() answers true the queue destroys the
// task; after false it lets go of it (the task has kept or handed on itself).
class PostedTask {
 public:
  virtual ~PostedTask() = default;
  virtual bool Run() = 0;
};

namespace task_queue_internal {
// What is left of a `delay_ms` posted at `posted_at_ms` when it is `now_ms`
// (low 32 bits of the monotonic clock; wrap-around is handled).
uint32_t RemainingDelayMs(uint32_t delay_ms, uint32_t posted_at_ms, uint32_t now_ms);

template <typename Closure>
class ClosureTask : public PostedTask {
 public:
  explicit ClosureTask(Closure&& closure) : closure_(std::forward<Closure>(closure)) {}

 private:
  bool Run() override {
    closure_();
    return true;
  }
  std::decay_t<Closure> closure_;
};
}  // namespace task_queue_internal

template <typename Closure>
std::unique_ptr<PostedTask> NewClosure(Closure&& closure) {
  return std::make_unique<task_queue_internal::ClosureTask<Closure>>(
      std::forward<Closure>(closure));
}

// One named thread running an event loop that executes the posted tasks one at
// a time, at once or after a delay. Tasks posted from other threads run in
// posting order; tasks posted from the queue's own thread run in posting order
// after the running task. Tasks not run by the time the queue is destroyed
// are destroyed without running.
// Thread: its own runs the tasks; Post(), PostDelayed(), Current() and
// IsCurrentThread() may be called from any thread; it is destroyed from
// another thread than its own.
class TaskQueue {
 public:
  enum Priority { kNormal = 0, kHigh = 1, kLow = 2 };

  // Starts the thread. Priorities: 0 normal, 1 high (realtime thread), 2 low;
  // other values run at normal priority.
  explicit TaskQueue(const char* name, int priority = kNormal);
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // The queue whose thread is calling, or null.
  static TaskQueue* Current();
  bool IsCurrentThread() const;

  void Post(std::unique_ptr<PostedTask> task);
  void PostDelayed(std::unique_ptr<PostedTask> task, uint32_t milliseconds);

  template <typename Closure,
            typename =
                std::enable_if_t<!std::is_convertible<Closure, std::unique_ptr<PostedTask>>::value>>
  void Post(Closure&& closure) {
    Post(NewClosure(std::forward<Closure>(closure)));
  }
  template <typename Closure,
            typename =
                std::enable_if_t<!std::is_convertible<Closure, std::unique_ptr<PostedTask>>::value>>
  void PostDelayed(Closure&& closure, uint32_t milliseconds) {
    PostDelayed(NewClosure(std::forward<Closure>(closure)), milliseconds);
  }

 private:
  class Core;
  std::unique_ptr<Core> core_;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_TASK_QUEUE_H_
