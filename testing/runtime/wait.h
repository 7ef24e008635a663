#ifndef TESTING_RUNTIME_WAIT_H_
#define TESTING_RUNTIME_WAIT_H_

// Bounded waits of the tests. Everything a test waits for (a callback, a
// reply, a count) should happen at once; kWaitLimit only keeps a broken run
// from hanging until CTest's time-out, so it is generous for a loaded
// machine and never part of what a test asserts.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qovix {
namespace testing {

constexpr std::chrono::milliseconds kWaitLimit{5000};
constexpr int kWaitLimitMs = static_cast<int>(kWaitLimit.count());

// A state that other threads change and the test thread waits on: change it
// with update() (or under lock()) and wait with waitUntil().
class Notifier {
 public:
  // Runs `change` under the lock and wakes every waiter before letting go
  // of it: a waiter that sees the change may destroy the notifier as soon
  // as it returns, so nothing here may touch it after the unlock.
  template <typename Change>
  void update(Change change) {
    std::lock_guard<std::mutex> guard(mutex_);
    change();
    changed_.notify_all();
  }
  // Wakes the waiters after a change made without update().
  void notify() {
    std::lock_guard<std::mutex> guard(mutex_);
    changed_.notify_all();
  }
  // Waits up to kWaitLimit until `done` holds; `done` runs under the lock.
  // The answer is done()'s last value.
  template <typename Done>
  bool waitUntil(Done done) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, kWaitLimit, done);
  }
  // For reading the state consistently.
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RUNTIME_WAIT_H_
