#include "sek_sdk/src/utils/thread/task_location.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>
#include <unwind.h>

#include <fstream>
#include <unordered_set>

#include "sek_sdk/src/utils/file/file_utils.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/system/uuid.h"

namespace qovix {
namespace commons {
namespace {

const char* stripSourceRoot(const char* file) {
  if (file == nullptr) return "";
  static const char kRoot[] = QOVIX_SOURCE_ROOT "/";
  if (strncmp(file, kRoot, sizeof(kRoot) - 1) == 0) return file + sizeof(kRoot) - 1;
  // Builds in a folder of the tree see their sources as "../../sek_sdk/...".
  while (strncmp(file, "../", 3) == 0) file += 3;
  if (strncmp(file, "./", 2) == 0) file += 2;
  return file;
}

thread_local int64_t t_long_tasks_reported = 0;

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

const std::string& crashDumpId() {
  static const std::string* id = new std::string(generateUuid());
  return *id;
}

struct FrameCollector {
  uintptr_t frames[64];
  int count = 0;
  bool skipped_self = false;
};

_Unwind_Reason_Code collectFrame(struct _Unwind_Context* context, void* arg) {
  auto* collector = static_cast<FrameCollector*>(arg);
  uintptr_t ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_NO_REASON;
  if (!collector->skipped_self) {
    collector->skipped_self = true;
    return _URC_NO_REASON;
  }
  collector->frames[collector->count++] = ip;
  return collector->count == 64 ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}  // namespace

Location::Location(const char* file, int line)
    : file_(stripSourceRoot(file)),
      thread_name_(currentThreadName()),
      line_(line),
      created_ms_(static_cast<int64_t>(tickMs())) {}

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

int64_t currentThreadId() { return static_cast<int64_t>(pthread_self()); }

const char* internThreadName(const std::string& name) {
  // Never freed: locations that point here may outlive every worker.
  static std::mutex* mutex = new std::mutex();
  static auto* names = new std::unordered_set<std::string>();
  std::lock_guard<std::mutex> lock(*mutex);
  return names->insert(name).first->c_str();
}

void TaskHistory::recordPosted(const Location& location) {
  std::lock_guard<std::mutex> lock(recent_lock_);
  if (recent_count_ == kRecent) {
    recent_[recent_start_] = location;
    recent_start_ = (recent_start_ + 1) % kRecent;
  } else {
    recent_[(recent_start_ + recent_count_) % kRecent] = location;
    ++recent_count_;
  }
}

void TaskHistory::keepSlowest(Slowest* set, const Location& location, int64_t ms) {
  if (set->size() >= kSlowest) {
    if (ms <= set->begin()->first) return;
    set->erase(set->begin());
  }
  set->emplace(ms, location);
}

void TaskHistory::updateThresholdsLocked() {
  execute_threshold_.store(slowest_execute_.size() >= kSlowest ? slowest_execute_.begin()->first
                                                               : -1);
  overall_threshold_.store(slowest_overall_.size() >= kSlowest ? slowest_overall_.begin()->first
                                                               : -1);
}

void TaskHistory::recordDurations(const Location& location, int64_t execute_ms,
                                  int64_t overall_ms) {
  int64_t execute_threshold = execute_threshold_.load(std::memory_order_relaxed);
  int64_t overall_threshold = overall_threshold_.load(std::memory_order_relaxed);
  if (execute_threshold >= 0 && overall_threshold >= 0 && execute_ms <= execute_threshold &&
      overall_ms <= overall_threshold) {
    return;  // would change neither set
  }
  std::lock_guard<std::mutex> lock(slowest_lock_);
  keepSlowest(&slowest_execute_, location, execute_ms);
  keepSlowest(&slowest_overall_, location, overall_ms);
  updateThresholdsLocked();
}

std::vector<Location> TaskHistory::recentTasks() const {
  std::lock_guard<std::mutex> lock(recent_lock_);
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
  std::vector<Timed> list;
  for (const auto& entry : set) list.emplace_back(entry.second, entry.first);
  return list;
}

std::vector<TaskHistory::Timed> TaskHistory::slowestByExecuteTime() const {
  std::lock_guard<std::mutex> lock(slowest_lock_);
  return listOf(slowest_execute_);
}

std::vector<TaskHistory::Timed> TaskHistory::slowestByOverallTime() const {
  std::lock_guard<std::mutex> lock(slowest_lock_);
  return listOf(slowest_overall_);
}

TaskTrace::TaskTrace(const Location& location, TaskHistory* history, bool synchronous,
                     int64_t start_ms, int64_t* end_ms)
    : location_(location),
      history_(history),
      synchronous_(synchronous),
      start_ms_(start_ms >= 0 ? start_ms : static_cast<int64_t>(tickMs())),
      pickup_ms_(start_ms_ - location.createdMs()),
      end_ms_(end_ms) {}

TaskTrace::~TaskTrace() {
  int64_t now = static_cast<int64_t>(tickMs());
  if (end_ms_ != nullptr) *end_ms_ = now;
  int64_t execute = now - start_ms_;
  int64_t overall = now - location_.createdMs();
  if (overall > kLongTaskMs) reportLongTask(location_, synchronous_, pickup_ms_, execute, overall);
  if (history_ != nullptr) history_->recordDurations(location_, execute, overall);
}

std::string crashDumpPath() {
  std::string folder = getLogFolder();
  if (folder.empty()) return std::string();
  return folder + "/" + crashDumpId() + ".dmp";
}

bool moduleCodeRange(uintptr_t* start, uintptr_t* end) {
  std::ifstream maps("/proc/self/maps");
  if (!maps) return false;
  uintptr_t self = reinterpret_cast<uintptr_t>(&moduleCodeRange);
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long low = 0, high = 0;
    int consumed = 0;
    if (sscanf(line.c_str(), "%llx-%llx%n", &low, &high, &consumed) != 2 ||
        static_cast<size_t>(consumed) >= line.size() ||
        !isspace(static_cast<unsigned char>(line[consumed]))) {
      return false;
    }
    if (low <= self && self < high) {
      if (start != nullptr) *start = static_cast<uintptr_t>(low);
      if (end != nullptr) *end = static_cast<uintptr_t>(high);
      return true;
    }
  }
  return false;
}

int64_t crashProgramCounter(const void* ucontext) {
  if (ucontext == nullptr) return 0;
  const auto* context = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
  return static_cast<int64_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<int64_t>(static_cast<int32_t>(context->uc_mcontext.gregs[REG_EIP]));
#elif defined(__aarch64__)
  return static_cast<int64_t>(context->uc_mcontext.pc);
#else
#error "crashProgramCounter: unsupported architecture"
#endif
}

void dumpCrashFrames(std::ostream& out) {
  FrameCollector collector;
  _Unwind_Backtrace(&collectFrame, &collector);
  for (int i = 0; i < collector.count; ++i) {
    uintptr_t address = collector.frames[i];
    Dl_info info;
    memset(&info, 0, sizeof(info));
    char text[24];
    const char* shown = text;
    bool found = dladdr(reinterpret_cast<void*>(address), &info) != 0;
    if (found && info.dli_sname != nullptr) {
      shown = info.dli_sname;
    } else if (found && info.dli_fbase != nullptr &&
               reinterpret_cast<uintptr_t>(info.dli_fbase) <= address) {
      snprintf(text, 11, "%p",
               reinterpret_cast<void*>(address - reinterpret_cast<uintptr_t>(info.dli_fbase)));
    } else {
      snprintf(text, sizeof(text), "%p", reinterpret_cast<void*>(address));
    }
    out << "[crash_frame]: " << i << ": " << shown << "\n";
  }
  out.flush();
}

}  // namespace commons
}  // namespace qovix
