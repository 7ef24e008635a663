#include "sek_sdk/src/utils/thread/task_location.h"

#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "common/clock/cached_clock.h"
#include "sek_sdk/src/utils/file/file_utils.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace commons {
namespace {

const char* stripRoot(const char* file) {
  static const char kRoot[] = QOVIX_SOURCE_ROOT "/";
  if (strncmp(file, kRoot, sizeof(kRoot) - 1) == 0) return file + sizeof(kRoot) - 1;
  // Builds in a folder of the tree see their sources as "../../sek_sdk/...".
  while (strncmp(file, "../", 3) == 0) file += 3;
  if (strncmp(file, "./", 2) == 0) file += 2;
  return file;
}

// A thread posting in a loop names the same literal each time: its last
// answer is kept, so that a post costs no comparison of the source root.
thread_local const char* t_last_file = nullptr;
thread_local const char* t_last_stripped = "";

const char* stripSourceRoot(const char* file) {
  if (file == nullptr) return "";
  if (file != t_last_file) {
    t_last_stripped = stripRoot(file);
    t_last_file = file;
  }
  return t_last_stripped;
}

thread_local int64_t t_long_tasks_reported = 0;

thread_local clocks::CachedClock t_task_clock;

int64_t preciseMs() { return static_cast<int64_t>(tickMs()); }

void reportLongTask(const Location& location, bool synchronous, int64_t pickup, int64_t execute,
                    int64_t overall) {
  int64_t count = t_long_tasks_reported++;
  if (count > 3) return;
  std::string file = fileName(location.file());
  const char* format =
      count < 3 ? "%s: (long time task) [%s %s %s] %s:%lld: pickup time %lld, execute time %lld, "
                  "overall time %lld"
                : "%s: (long time task) [%s %s %s] %s:%lld: pickup time %lld, execute time %lld, "
                  "overall time %lld (ignore to avoid too many logs)";
  commons::log(kLogInfo, format, "[BW]", location.threadName(), synchronous ? "==>" : "-->",
               currentThreadName(), file.c_str(), static_cast<long long>(location.line()),
               static_cast<long long>(pickup), static_cast<long long>(execute),
               static_cast<long long>(overall));
}

}  // namespace

// Stamped with the thread's cached reading: every post makes a location, and
// a precise reading would be a good part of a post's cost. It lies at most
// one step of the coarse clock (1 to 4 ms) early, so a wait reads as long
// as it was or that much longer.
Location::Location(const char* file, int line)
    : file_(stripSourceRoot(file)),
      thread_name_(currentThreadName()),
      line_(line),
      created_ms_(taskClockMs()) {}

Location::Location(Location&& other) noexcept
    : file_(other.file_),
      thread_name_(other.thread_name_),
      line_(other.line_),
      created_ms_(other.created_ms_) {
  other.file_ = "";
  other.thread_name_ = "";
  other.line_ = -1;
  other.created_ms_ = -1;
}

Location& Location::operator=(Location&& other) noexcept {
  if (this != &other) {
    file_ = other.file_;
    thread_name_ = other.thread_name_;
    line_ = other.line_;
    created_ms_ = other.created_ms_;
    other.file_ = "";
    other.thread_name_ = "";
    other.line_ = -1;
    other.created_ms_ = -1;
  }
  return *this;
}

int64_t preciseTaskClockMs() {
  return t_task_clock.refresh(clocks::coarseMonotonicMs(), preciseMs);
}

int64_t taskClockMs() { return t_task_clock.read(clocks::coarseMonotonicMs(), preciseMs); }

std::string locationText(const Location& location) {
  std::string text = "[";
  text += location.threadName();
  text += "] ";
  text += location.file();
  text += " (";
  text += std::to_string(location.line());
  text += ") ";
  return text;
}

const char* currentThreadName() {
  WorkerThreadContext* context = currentWorker();
  if (context != nullptr && context->worker != nullptr) return context->worker->internedName();
  return "ExternalThread";
}

int64_t currentThreadId() { return static_cast<int64_t>(pthread_self()); }

namespace {

// Constant-initialised and never destroyed (a trivial destructor).
Mutex g_names_mutex;

std::unordered_set<std::string>& internedNames() REQUIRES(g_names_mutex) {
  // Never freed: locations that point here may outlive every worker.
  static auto* names = new std::unordered_set<std::string>();
  return *names;
}

}  // namespace

const char* internThreadName(const std::string& name) {
  MutexLock lock(&g_names_mutex);
  return internedNames().insert(name).first->c_str();
}

void TaskHistory::recordPosted(const Location& location) {
  MutexLock lock(&recent_lock_);
  if (recent_count_ == kRecent) {
    recent_[recent_start_] = location;
    recent_start_ = (recent_start_ + 1) % kRecent;
  } else {
    recent_[(recent_start_ + recent_count_) % kRecent] = location;
    ++recent_count_;
  }
}

void TaskHistory::keepSlowest(Slowest* set, const Location& location, int64_t ms) {
  auto& entries = set->entries;
  if (set->count == kSlowest) {
    if (ms <= entries[0].second) return;
    std::move(entries.begin() + 1, entries.end(), entries.begin());
    --set->count;
  }
  size_t at = set->count;
  while (at > 0 && entries[at - 1].second > ms) {
    entries[at] = std::move(entries[at - 1]);
    --at;
  }
  entries[at] = Timed(location, ms);
  ++set->count;
}

void TaskHistory::updateThresholdsLocked() {
  auto threshold = [](const Slowest& set) {
    return set.count >= kSlowest ? set.entries[0].second : int64_t{-1};
  };
  execute_threshold_.store(threshold(slowest_execute_));
  overall_threshold_.store(threshold(slowest_overall_));
}

void TaskHistory::recordDurations(const Location& location, int64_t execute_ms,
                                  int64_t overall_ms) {
  int64_t execute_threshold = execute_threshold_.load(std::memory_order_relaxed);
  int64_t overall_threshold = overall_threshold_.load(std::memory_order_relaxed);
  if (execute_threshold >= 0 && overall_threshold >= 0 && execute_ms <= execute_threshold &&
      overall_ms <= overall_threshold) {
    return;  // would change neither set
  }
  MutexLock lock(&slowest_lock_);
  keepSlowest(&slowest_execute_, location, execute_ms);
  keepSlowest(&slowest_overall_, location, overall_ms);
  updateThresholdsLocked();
}

std::vector<Location> TaskHistory::recentTasks() const {
  MutexLock lock(&recent_lock_);
  std::vector<Location> list;
  list.reserve(recent_count_);
  for (size_t i = 0; i < recent_count_; ++i) list.push_back(recent_[(recent_start_ + i) % kRecent]);
  return list;
}

std::string TaskHistory::historyText() const {
  std::string text;
  for (const Location& location : recentTasks()) {
    text += locationText(location);
    text += "\n";
  }
  return text;
}

std::vector<TaskHistory::Timed> TaskHistory::listOf(const Slowest& set) {
  return std::vector<Timed>(set.entries.begin(), set.entries.begin() + set.count);
}

std::vector<TaskHistory::Timed> TaskHistory::slowestByExecuteTime() const {
  MutexLock lock(&slowest_lock_);
  return listOf(slowest_execute_);
}

std::vector<TaskHistory::Timed> TaskHistory::slowestByOverallTime() const {
  MutexLock lock(&slowest_lock_);
  return listOf(slowest_overall_);
}

TaskTrace::TaskTrace(const Location& location, TaskHistory* history, bool synchronous,
                     int64_t start_ms, int64_t* end_ms)
    : location_(location),
      history_(history),
      synchronous_(synchronous),
      start_ms_(start_ms >= 0 ? start_ms : preciseTaskClockMs()),
      pickup_ms_(start_ms_ - location.createdMs()),
      end_ms_(end_ms) {}

TaskTrace::~TaskTrace() {
  // A start taken on the precise clock may lie a step ahead of the cached
  // reading.
  int64_t now = std::max(taskClockMs(), start_ms_);
  // Near the mark of a long task the cached reading is not close enough.
  if (now - location_.createdMs() + clocks::coarseStepLagMs() > kLongTaskMs)
    now = std::max(preciseTaskClockMs(), start_ms_);
  if (end_ms_ != nullptr) *end_ms_ = now;
  int64_t execute = now - start_ms_;
  int64_t overall = now - location_.createdMs();
  if (overall > kLongTaskMs) reportLongTask(location_, synchronous_, pickup_ms_, execute, overall);
  if (history_ != nullptr) history_->recordDurations(location_, execute, overall);
}

}  // namespace commons
}  // namespace qovix
