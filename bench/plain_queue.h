#ifndef BENCH_PLAIN_QUEUE_H_
#define BENCH_PLAIN_QUEUE_H_

// The plain peer of the task queues: std::function tasks in a deque under a
// mutex, one std::thread draining it, woken by a condition variable.

#include <pthread.h>
#include <time.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace qovix {
namespace bench {

// The CPU-time clock of `thread`.
inline clockid_t cpuClock(pthread_t thread) {
  clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
  pthread_getcpuclockid(thread, &clock);
  return clock;
}

// The plain queue: a deque under a mutex, one thread draining it.
class PlainQueue {
 public:
  PlainQueue() : thread_([this] { drain(); }) {}
  ~PlainQueue() {
    post(nullptr);
    thread_.join();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cond_.notify_one();
  }
  void flush() {
    std::promise<void> done;
    post([&done] { done.set_value(); });
    done.get_future().wait();
  }
  clockid_t clock() { return cpuClock(thread_.native_handle()); }

 private:
  void drain() {
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (!task) return;
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::function<void()>> tasks_;
  std::thread thread_;
};

}  // namespace bench
}  // namespace qovix

#endif  // BENCH_PLAIN_QUEUE_H_
