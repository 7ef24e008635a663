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

#include <future>
#include <memory>
#include <mutex>

namespace qovix {
namespace testing {

// Keeps the logging thread inside a sink from construction until release().
class LoggingThreadHold {
 public:
  // Returns once the logging thread is held.
  LoggingThreadHold() {
    auto sink = std::make_shared<HoldingSink>(released_.get_future());
    std::future<clockid_t> entered = sink->entered.get_future();
    logger_ = std::make_shared<spdlog::async_logger>("hold", sink, spdlog::thread_pool());
    logger_->info("hold");
    clock_ = entered.get();
  }
  ~LoggingThreadHold() { release(); }
  LoggingThreadHold(const LoggingThreadHold&) = delete;
  LoggingThreadHold& operator=(const LoggingThreadHold&) = delete;

  void release() {
    if (held_) released_.set_value();
    held_ = false;
  }
  // The CPU-time clock of the logging thread.
  clockid_t clock() const { return clock_; }

 private:
  class HoldingSink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    explicit HoldingSink(std::future<void> released) : released_(std::move(released)) {}
    std::promise<clockid_t> entered;

   protected:
    void sink_it_(const spdlog::details::log_msg&) override {
      clockid_t clock{};
      pthread_getcpuclockid(pthread_self(), &clock);
      entered.set_value(clock);
      released_.wait();
    }
    void flush_() override {}

   private:
    std::future<void> released_;
  };

  std::promise<void> released_;
  bool held_ = true;
  clockid_t clock_{};
  std::shared_ptr<spdlog::async_logger> logger_;
};

// Returns once the logging thread has handled every message queued before the
// call (the queue is first in, first out, and has one thread). Waits for room
// in a full queue rather than dropping a line.
inline void waitForLoggingThread() {
  class MarkingSink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::promise<void> reached;

   protected:
    void sink_it_(const spdlog::details::log_msg&) override { reached.set_value(); }
    void flush_() override {}
  };
  auto sink = std::make_shared<MarkingSink>();
  std::future<void> reached = sink->reached.get_future();
  auto logger = std::make_shared<spdlog::async_logger>("marker", sink, spdlog::thread_pool());
  logger->info("marker");
  reached.wait();
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RUNTIME_LOGGING_THREAD_HOLD_H_
