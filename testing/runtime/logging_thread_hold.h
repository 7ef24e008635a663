#ifndef TESTING_RUNTIME_LOGGING_THREAD_HOLD_H_
#define TESTING_RUNTIME_LOGGING_THREAD_HOLD_H_

// Control over spdlog's logging thread (the thread of spdlog::thread_pool(),
// which must exist) for tests and benchmarks: hold it, to fill the logging
// queue or to time the caller's side and the logging thread's side apart, and
// wait until it has handled what was queued. Link spdlog::spdlog.

#include <pthread.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/base_sink.h>
#include <time.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace qovix {
namespace testing {

// A one-shot hand-off between the test's thread and the logging thread. Built
// on a mutex and a condition variable rather than std::promise: libstdc++'s
// future waits on a futex inside the uninstrumented library, so
// ThreadSanitizer cannot see that the waiter is done with the shared state
// before the other side frees it.
template <typename T>
class LoggingHandOff {
 public:
  void set(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = value;
    set_ = true;
    changed_.notify_all();
  }
  T wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;  // GUARDED_BY(mutex_)
  T value_{};         // GUARDED_BY(mutex_)
};

// Returns once the logging thread has handled every message queued before the
// call (the queue is first in, first out, and has one thread). Waits for room
// in a full queue rather than dropping a line.
inline void waitForLoggingThread() {
  using Reached = std::shared_ptr<LoggingHandOff<bool>>;
  class MarkingSink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    explicit MarkingSink(Reached reached) : reached_(std::move(reached)) {}

   protected:
    void sink_it_(const spdlog::details::log_msg&) override { reached_->set(true); }
    void flush_() override {}

   private:
    Reached reached_;
  };
  auto reached = std::make_shared<LoggingHandOff<bool>>();
  auto logger = std::make_shared<spdlog::async_logger>(
      "marker", std::make_shared<MarkingSink>(reached), spdlog::thread_pool());
  logger->info("marker");
  reached->wait();
}

// Keeps the logging thread inside a sink from construction until release().
class LoggingThreadHold {
 public:
  // Returns once the logging thread is held.
  LoggingThreadHold() {
    auto sink = std::make_shared<HoldingSink>(entered_, released_, left_);
    logger_ = std::make_shared<spdlog::async_logger>("hold", sink, spdlog::thread_pool());
    logger_->info("hold");
    clock_ = entered_->wait();
  }
  // Returns once the logging thread is done with the held message, so that
  // nothing it touched is freed under it: having left the sink it still
  // unlocks the sink's mutex and drops the message (and with it perhaps the
  // last other reference to the logger), which the marker behind it in the
  // queue waits for.
  ~LoggingThreadHold() {
    release();
    left_->wait();
    waitForLoggingThread();
  }
  LoggingThreadHold(const LoggingThreadHold&) = delete;
  LoggingThreadHold& operator=(const LoggingThreadHold&) = delete;

  void release() {
    if (held_) released_->set(true);
    held_ = false;
  }
  // The CPU-time clock of the logging thread.
  clockid_t clock() const { return clock_; }

 private:
  // Shared with the sink, which the logging thread may destroy after this
  // object is gone (its message holds the logger).
  using Entered = std::shared_ptr<LoggingHandOff<clockid_t>>;
  using Released = std::shared_ptr<LoggingHandOff<bool>>;
  using Left = std::shared_ptr<LoggingHandOff<bool>>;

  class HoldingSink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    HoldingSink(Entered entered, Released released, Left left)
        : entered_(std::move(entered)), released_(std::move(released)), left_(std::move(left)) {}

   protected:
    void sink_it_(const spdlog::details::log_msg&) override {
      clockid_t clock{};
      pthread_getcpuclockid(pthread_self(), &clock);
      entered_->set(clock);
      released_->wait();
      left_->set(true);
    }
    void flush_() override {}

   private:
    Entered entered_;
    Released released_;
    Left left_;
  };

  Entered entered_ = std::make_shared<LoggingHandOff<clockid_t>>();
  Released released_ = std::make_shared<LoggingHandOff<bool>>();
  Left left_ = std::make_shared<LoggingHandOff<bool>>();
  bool held_ = true;
  clockid_t clock_{};
  std::shared_ptr<spdlog::async_logger> logger_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RUNTIME_LOGGING_THREAD_HOLD_H_
