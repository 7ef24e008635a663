#ifndef SEK_SDK_SRC_UTILS_THREAD_TASK_LOCATION_H_
#define SEK_SDK_SRC_UTILS_THREAD_TASK_LOCATION_H_

// Where a task was posted and how long the worker's tasks took.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {

// A posting site: source file, line, the posting thread's name and the
// monotonic ms (taskClockMs) when it was made, so that a change of the wall
// clock never makes a task look long. Cheap to copy: both texts point at
// storage that lives as long as the process (a literal and an interned name).
class Location {
 public:
  Location() = default;
  // `file` must be a string literal (QOVIX_FROM_HERE passes __FILE__); the
  // source-tree prefix is left out.
  Location(const char* file, int line);
  // Every field given; both texts must live as long as the process.
  Location(const char* file, int64_t line, const char* thread_name, int64_t created_ms)
      : file_(file), thread_name_(thread_name), line_(line), created_ms_(created_ms) {}
  Location(const Location&) = default;
  Location& operator=(const Location&) = default;
  // The source is left with empty texts, line -1 and time -1.
  Location(Location&& other) noexcept;
  Location& operator=(Location&& other) noexcept;

  const char* file() const { return file_; }
  const char* threadName() const { return thread_name_; }
  int64_t line() const { return line_; }
  int64_t createdMs() const { return created_ms_; }
  bool empty() const { return file_[0] == '\0'; }

 private:
  const char* file_ = "";
  const char* thread_name_ = "";
  int64_t line_ = 0;
  int64_t created_ms_ = 0;
};

#define QOVIX_FROM_HERE ::qovix::commons::Location(__FILE__, __LINE__)

// "[thread] file (line) ", with the trailing blank.
std::string locationText(const Location& location);

// The name of the worker bound to the calling thread, or "ExternalThread".
// The text lives as long as the process.
const char* currentThreadName();
// The calling thread's pthread handle as a number.
int64_t currentThreadId();
// A process-lifetime copy of `name`; equal names give the same pointer.
const char* internThreadName(const std::string& name);

// The monotonic ms (tickMs()) for a thread that asks at the end of every
// task: read afresh only once the coarse clock has moved on since this
// thread's last reading, and otherwise that reading, which is then less than
// one step of the coarse clock (1 to 4 ms) old. A quick task costs no
// precise clock reading; never below an earlier answer on the same thread.
int64_t taskClockMs();
// Reads the clock afresh (as tickMs()) and keeps the reading for
// taskClockMs().
int64_t preciseTaskClockMs();

// One worker's recent posts and slowest tasks.
// Thread: any.
class TaskHistory {
 public:
  static constexpr size_t kRecent = 5;
  static constexpr size_t kSlowest = 3;
  using Timed = std::pair<Location, int64_t>;

  void recordPosted(const Location& location) EXCLUDES(recent_lock_);
  void recordDurations(const Location& location, int64_t execute_ms, int64_t overall_ms)
      EXCLUDES(slowest_lock_);
  // One line per recent post, oldest first.
  std::string historyText() const EXCLUDES(recent_lock_);
  std::vector<Location> recentTasks() const EXCLUDES(recent_lock_);
  // Shortest first.
  std::vector<Timed> slowestByExecuteTime() const EXCLUDES(slowest_lock_);
  std::vector<Timed> slowestByOverallTime() const EXCLUDES(slowest_lock_);

 private:
  // Shortest first; a new entry goes after those of equal duration.
  struct Slowest {
    std::array<Timed, kSlowest> entries;
    size_t count = 0;
  };
  static void keepSlowest(Slowest* set, const Location& location, int64_t ms);
  void updateThresholdsLocked() REQUIRES(slowest_lock_);
  static std::vector<Timed> listOf(const Slowest& set);

  // A worker's queue records its posts as its drain takes them in, a few
  // at a time; the slowest tasks are recorded as they end. Each under a lock
  // of its own.
  mutable Mutex recent_lock_;
  std::array<Location, kRecent> recent_ GUARDED_BY(recent_lock_);
  size_t recent_start_ GUARDED_BY(recent_lock_) = 0;
  size_t recent_count_ GUARDED_BY(recent_lock_) = 0;
  mutable Mutex slowest_lock_;
  Slowest slowest_execute_ GUARDED_BY(slowest_lock_);
  Slowest slowest_overall_ GUARDED_BY(slowest_lock_);
  // The durations a task must exceed to enter the full sets (-1 while a set
  // has room), so that the common quick task is recorded without the lock.
  std::atomic<int64_t> execute_threshold_{-1};
  std::atomic<int64_t> overall_threshold_{-1};
};

// Measures one running task from construction to destruction; reports it when
// it took more than 50 ms from post to end and records it in `history`. The
// end is read with taskClockMs(), precisely where a report may follow.
class TaskTrace {
 public:
  static constexpr int64_t kLongTaskMs = 50;

  // `start_ms` is the monotonic time the task was picked up; -1 reads it now.
  // The end time is also stored through `end_ms` when given.
  TaskTrace(const Location& location, TaskHistory* history, bool synchronous, int64_t start_ms = -1,
            int64_t* end_ms = nullptr);
  ~TaskTrace();
  TaskTrace(const TaskTrace&) = delete;
  TaskTrace& operator=(const TaskTrace&) = delete;

 private:
  Location location_;
  TaskHistory* history_;
  bool synchronous_;
  int64_t start_ms_;
  int64_t pickup_ms_;
  int64_t* end_ms_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_TASK_LOCATION_H_
