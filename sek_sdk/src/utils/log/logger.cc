#include "sek_sdk/src/utils/log/logger.h"

#include <android/log.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <pthread.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/log/line_formatter.h"
#include "sek_sdk/src/utils/log/log_stage.h"
#include "sek_sdk/src/utils/log/plain_printf.h"
#include "sek_sdk/src/utils/system/random.h"

namespace qovix {
namespace commons {

namespace internal {
std::atomic<int64_t> g_should_log_filter_word{INT64_MIN};
}  // namespace internal

namespace {

std::atomic<int> g_log_status{kLogOk};

// "[12/31/25 23:59:58:042][4711][I]:text"
constexpr char kLinePattern[] = "[%D %H:%M:%S:%e][%t][%L]:%v";
constexpr char kApiFileName[] = "qovixapi.log";
constexpr uint32_t kBaseFileSize = 524288;
// The logging thread's queue. A full queue drops its oldest line rather than
// block the caller; drops are counted and reported in the file.
constexpr size_t kLogQueueSize = 8192;

void setStatus(int status) { g_log_status.store(status); }

uint32_t clampFileSize(uint32_t bytes) {
  if (bytes <= kMinLogFileSize) return kMinLogFileSize;
  return bytes > kMaxLogFileSize ? kMaxLogFileSize : bytes;
}

// Creates `folder` and each missing parent (mode 0770). True when the folder
// exists afterwards.
bool ensureFolder(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t pos = folder.find('/', 1);; pos = folder.find('/', pos + 1)) {
    std::string prefix = folder.substr(0, pos);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0770) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) break;
  }
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

spdlog::level::level_enum spdlogLevel(uint32_t level) {
  if (level & kLogFatal) return spdlog::level::critical;
  if (level & kLogError) return spdlog::level::err;
  if (level & kLogWarning) return spdlog::level::warn;
  if (level & kLogDebug) return spdlog::level::debug;
  return spdlog::level::info;
}

std::atomic<uint32_t> g_file_sink_counter{0};

// Lines the logging queue dropped and how many of them the main file already
// reported. spdlog counts overruns per thread pool, for the pool's life; a
// pool created after spdlog was shut down counts from zero again.
class DropLedger {
 public:
  // Called with the pool a file logger is created on.
  void attach(const std::shared_ptr<spdlog::details::thread_pool>& pool) EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    // Compared by owner: the weak reference keeps the old control block, so a
    // new pool cannot pass for the old one.
    if (!pool_.owner_before(pool) && !pool.owner_before(pool_)) return;
    pool_ = pool;
    raw_pool_ = pool.get();
    reported_ = 0;
  }

  // Lines dropped by `pool` since the last call; runs on the pool's thread.
  size_t take(spdlog::details::thread_pool* pool) EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    if (pool != raw_pool_) return 0;
    size_t dropped = pool->overrun_counter();
    size_t lost = dropped > reported_ ? dropped - reported_ : 0;
    reported_ = dropped;
    return lost;
  }

 private:
  Mutex mutex_;
  std::weak_ptr<spdlog::details::thread_pool> pool_ GUARDED_BY(mutex_);
  spdlog::details::thread_pool* raw_pool_ GUARDED_BY(mutex_) = nullptr;
  size_t reported_ GUARDED_BY(mutex_) = 0;
};

DropLedger& dropLedger() {
  static DropLedger* ledger = new DropLedger();  // outlives every sink
  return *ledger;
}

// Main file lines between two reads of the queue's overrun counter.
constexpr uint32_t kDropCheckLines = 1024;

// The spdlog sink behind a file's logger: the rotating file, replaced when the
// folder, name or size change, and for the main file the report of the lines
// the full queue dropped. The drop report reads spdlog's overrun counter,
// which takes the queue's lock, only every kDropCheckLines lines and at each
// flush (spdlog flushes every second; flushLog, close and the sink's end
// flush too): callers never pay for it, and drops after the last line are
// reported as well. Runs on spdlog's logging thread; setFile() on any.
class FileSlot final : public spdlog::sinks::sink {
 public:
  // `pool` is given for the main file only.
  FileSlot(std::string logger_name, spdlog::details::thread_pool* pool)
      : logger_name_(std::move(logger_name)), pool_(pool) {}

  // Lines still queued go to the new file; a null file drops them.
  void setFile(std::unique_ptr<spdlog::sinks::sink> file) EXCLUDES(mutex_) {
    if (file) file->set_formatter(std::make_unique<LogLineFormatter>());
    std::unique_ptr<spdlog::sinks::sink> old;
    MutexLock lock(&mutex_);
    old = std::move(file_);
    file_ = std::move(file);
  }

  void log(const spdlog::details::log_msg& msg) override {
    MutexLock lock(&mutex_);
    if (!file_) return;
    if (pool_ != nullptr && ++lines_ % kDropCheckLines == 0) reportDropsLocked();
    file_->log(msg);
  }

  void flush() override {
    MutexLock lock(&mutex_);
    if (!file_) return;
    if (pool_ != nullptr) reportDropsLocked();
    file_->flush();
  }

  // The layout of the SDK's files is fixed: spdlog's process-wide pattern
  // calls leave it alone.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  void reportDropsLocked() REQUIRES(mutex_) {
    size_t lost = dropLedger().take(pool_);
    if (lost == 0) return;
    std::string text = "[log] " + std::to_string(lost) + " lines dropped: logging queue overflow";
    file_->log(spdlog::details::log_msg(logger_name_, spdlog::level::warn, text));
  }

  const std::string logger_name_;
  // Only used on the pool's own thread, which keeps it alive.
  spdlog::details::thread_pool* const pool_;
  Mutex mutex_;
  std::unique_ptr<spdlog::sinks::sink> file_ GUARDED_BY(mutex_);
  uint32_t lines_ GUARDED_BY(mutex_) = 0;
};

// The caller's mark in the logging thread's queue: its flush comes after
// every line queued before it (the pool has one thread), flushes the file
// there and tells whoever waits. Shared by the pool's message and the
// waiter, so a waiter that gave up leaves nothing dangling.
class FlushMark final : public spdlog::sinks::sink {
 public:
  explicit FlushMark(std::shared_ptr<FileSlot> slot) : slot_(std::move(slot)) {}

  void log(const spdlog::details::log_msg&) override {}
  void flush() override {
    slot_->flush();
    MutexLock lock(&mutex_);
    reached_ = true;
    reached_changed_.notify_all();
  }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  bool wait(int64_t limit_ms) EXCLUDES(mutex_) {
    std::unique_lock<std::mutex> lock(mutex_.native());
    mutex_.assertHeld();
    return reached_changed_.wait_for(lock, std::chrono::milliseconds(limit_ms), [this] {
      mutex_.assertHeld();
      return reached_;
    });
  }

 private:
  const std::shared_ptr<FileSlot> slot_;
  Mutex mutex_;
  std::condition_variable reached_changed_;
  bool reached_ GUARDED_BY(mutex_) = false;
};

#if defined(__x86_64__) || defined(__i386__)
// PREFETCHW, where the processor has it: a plain prefetch only fetches the
// line for reading, and the store after it must still take it over.
const bool kHasPrefetchw = [] {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 8)) != 0;
}();
inline void prefetchForWrite(const void* address) {
  if (kHasPrefetchw) asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
}
#else
inline void prefetchForWrite(const void* address) { __builtin_prefetch(address, 1); }
#endif

// Where a file sink's lines go: its spdlog logger and the pool that runs it.
struct StageTarget {
  std::shared_ptr<spdlog::async_logger> logger;
  std::shared_ptr<spdlog::details::thread_pool> pool;
};

// Lines on their way to spdlog's logging thread. A line handed to the pool
// wakes its thread (a condition-variable signal, and on most systems a
// futex wake and a context switch), which cost an API call as much as the
// call itself; here lines wait and go to the pool in batches, so that the
// logging thread wakes once per batch. A batch goes when kStageFillMark
// lines wait, kStageDelay after the first of them, and at once for a fatal
// line, a flush (flushLog, close, a sink's end) or drainLogStage(). Lines
// keep the time and thread of their call and reach the pool in the order
// they were staged; none is lost here (beyond kStageLimit waiting lines the
// caller posts them itself), and the pool's queue drops as it always has.
// A waiting line costs its caller no allocation: the texts follow one
// another in one buffer, and a batch holds one reference to each run of
// lines for the same file. Any thread; the stager thread runs the timed
// batches.
class LineStage {
 public:
  void add(const std::shared_ptr<const StageTarget>& target, uint32_t level, std::string_view text)
      EXCLUDES(mutex_, post_mutex_) {
    bool wake = false;
    size_t waiting = 0;
    const char* next_line = nullptr;
    const char* next_text = nullptr;
    {
      MutexLock lock(&mutex_);
      Batch& batch = waiting_;
      if (batch.targets.empty() || batch.targets.back().get() != target.get()) {
        batch.targets.push_back(target);
      }
      batch.lines.push_back(Line{target.get(), spdlogLevel(level), spdlog::log_clock::now(),
                                 spdlog::details::os::thread_id(), batch.text.size(), text.size()});
      batch.text.append(text.data(), text.size());
      waiting = batch.lines.size();
      next_line = reinterpret_cast<const char*>(batch.lines.data() + waiting);
      next_text = batch.text.data() + batch.text.size();
      if (!thread_started_) {
        thread_started_ = true;
        std::thread([this] { run(); }).detach();
        // Registered after spdlog's registry was made (the pool exists), so
        // it runs before the registry's end: lines waiting at exit are
        // queued while the pool still writes.
        std::atexit(drainLogStage);
      }
      // The first line starts the stager's delay; the fill mark ends it early.
      wake = waiting == 1 || waiting == kStageFillMark;
    }
    if (wake) wake_.notify_one();
    if ((level & kLogFatal) != 0 || waiting >= kStageLimit) drain();
    // The stager last read the memory the next line goes to, on its own
    // core: asked for now, it is this core's again by the next call, instead
    // of stalling that call's unlock. Only a hint: a stale address is
    // harmless.
    prefetchForWrite(next_line);
    prefetchForWrite(next_line + sizeof(Line) - 1);
    prefetchForWrite(next_text);
    prefetchForWrite(next_text + 64);
  }

  // Hands every waiting line to its pool now; returns once they are queued
  // there.
  void drain() EXCLUDES(mutex_, post_mutex_) {
    MutexLock post(&post_mutex_);
    Batch& batch = draining_;
    {
      MutexLock lock(&mutex_);
      // The emptied buffers keep their room for the next lines.
      std::swap(batch, waiting_);
    }
    // One message filled field by field for every line: the constructors
    // would read the clock and the thread's id again, only to be
    // overwritten, and clearing the whole of it per line costs as much as
    // handing the line on.
    spdlog::details::log_msg msg;
    const char* const text = batch.text.data();
    for (const Line& line : batch.lines) {
      try {
        msg.logger_name = line.target->logger->name();
        msg.level = line.level;
        msg.time = line.time;
        msg.thread_id = line.thread_id;
        msg.payload = spdlog::string_view_t(text + line.offset, line.length);
        line.target->pool->post_log(std::shared_ptr<spdlog::async_logger>(line.target->logger), msg,
                                    spdlog::async_overflow_policy::overrun_oldest);
      } catch (...) {
        // Like spdlog's own error handling: the line is lost, the others go on.
      }
    }
    batch.lines.clear();
    batch.text.clear();
    if (batch.text.capacity() > kKeptTextBytes) std::string().swap(batch.text);
    if (batch.lines.capacity() > kKeptLines) std::vector<Line>().swap(batch.lines);
    // The last references to a gone sink's logger are released outside
    // mutex_, so a caller never waits for that.
    batch.targets.clear();
  }

 private:
  // A batch wakes the stager twice (its first line and the fill mark) and
  // the logging thread once: a larger batch spreads that over more lines.
  // The pool's queue takes sixteen of them.
  static constexpr size_t kStageFillMark = 512;
  static constexpr size_t kStageLimit = 8192;
  static constexpr std::chrono::milliseconds kStageDelay{20};
  // The room a batch keeps for the next ones; a burst gives back what it
  // needed beyond this.
  static constexpr size_t kKeptTextBytes = 64 * 1024;
  static constexpr size_t kKeptLines = 1024;

  struct Line {
    // Kept alive by the batch's targets.
    const StageTarget* target;
    spdlog::level::level_enum level;
    spdlog::log_clock::time_point time;
    size_t thread_id;
    // The line's text in the batch's text.
    size_t offset;
    size_t length;
  };
  struct Batch {
    std::vector<Line> lines;
    std::string text;
    // The target of each run of lines, in order.
    std::vector<std::shared_ptr<const StageTarget>> targets;
  };

  void run() EXCLUDES(mutex_, post_mutex_) {
    pthread_setname_np(pthread_self(), "QovixLogStage");
    for (;;) {
      awaitBatch();
      drain();
    }
  }

  // Returns kStageDelay after a line was staged, or earlier at the fill mark.
  void awaitBatch() EXCLUDES(mutex_) {
    std::unique_lock<std::mutex> lock(mutex_.native());
    mutex_.assertHeld();
    while (waiting_.lines.empty()) wake_.wait(lock);
    const auto due = std::chrono::steady_clock::now() + kStageDelay;
    while (waiting_.lines.size() < kStageFillMark &&
           wake_.wait_until(lock, due) == std::cv_status::no_timeout) {
    }
  }

  // Held while a batch is handed on, so that batches reach the pools in
  // staging order.
  Mutex post_mutex_;
  Mutex mutex_;
  std::condition_variable wake_;
  Batch waiting_ GUARDED_BY(mutex_);
  // The batch being handed on.
  Batch draining_ GUARDED_BY(post_mutex_);
  bool thread_started_ GUARDED_BY(mutex_) = false;
};

// Process-wide and never destroyed: its thread and lines outlive every
// logger, and the process's exit handlers may still log.
LineStage& lineStage() {
  static LineStage* stage = new LineStage();
  return *stage;
}

// Writes one of the two log files through an asynchronous spdlog logger.
// The logger is created with the first file and kept for the sink's life, so
// that a line reaches it without taking a lock; a change of folder, name or
// size gives it a new file.
class FileLogSink : public LogSink {
 public:
  // The main file also reports the lines the logging queue dropped.
  FileLogSink(double size_factor, bool reports_drops)
      : size_factor_(size_factor),
        reports_drops_(reports_drops),
        logger_name_("SDK" + std::to_string(g_file_sink_counter.fetch_add(1))),
        max_size_(static_cast<uint32_t>(size_factor * kBaseFileSize)) {
    spdlog::set_pattern(kLinePattern, spdlog::pattern_time_type::local);
    spdlog::set_level(spdlog::level::trace);
    spdlog::flush_every(std::chrono::seconds(1));
    MutexLock lock(&mutex_);
    reopenLocked();
  }

  ~FileLogSink() override {
    MutexLock lock(&mutex_);
    if (!target_) return;
    // Queued behind the last lines: reports drops nobody saw yet. Queued
    // lines keep the logger and its file until they are written.
    lineStage().drain();
    if (reports_drops_) target_->logger->flush();
    spdlog::drop(logger_name_);
  }

  void setFolder(const std::string& folder) override {
    if (folder.empty()) {
      setStatus(kLogInvalidArgument);
      return;
    }
    MutexLock lock(&mutex_);
    folder_ = folder;
    reopenLocked();
  }

  void setFileName(const std::string& name) override {
    if (name.empty()) {
      setStatus(kLogInvalidArgument);
      return;
    }
    MutexLock lock(&mutex_);
    file_name_ = name;
    reopenLocked();
  }

  void setFileSize(uint32_t bytes) override {
    if (bytes == 0) {
      setStatus(kLogInvalidArgument);
      return;
    }
    MutexLock lock(&mutex_);
    max_size_ = static_cast<uint32_t>(bytes * size_factor_);
    reopenLocked();
  }

  void write(uint32_t level, std::string_view text) override {
    // Acquire: pairs with the release in reopenLocked(); the target then
    // lives as long as this sink.
    if (!has_file_.load(std::memory_order_acquire)) return;
    // What the async logger's log() does, without its per-line checks and
    // look-up of the pool, through the stage.
    lineStage().add(target_, level, text);
  }

  void flush() override {
    if (!has_file_.load(std::memory_order_acquire)) {
      setStatus(kLogFlushFailed);
      return;
    }
    // The waiting lines first: the flush is queued behind them.
    lineStage().drain();
    target_->logger->flush();
  }

  bool flushAndWait(int64_t limit_ms) override {
    if (!has_file_.load(std::memory_order_acquire)) {
      setStatus(kLogFlushFailed);
      return false;
    }
    lineStage().drain();
    auto mark = std::make_shared<FlushMark>(slot_);
    // Blocks rather than drops when the queue is full: the mark is what the
    // caller waits for.
    auto marker = std::make_shared<spdlog::async_logger>(
        logger_name_ + "-flush", mark, target_->pool, spdlog::async_overflow_policy::block);
    marker->flush();
    return mark->wait(limit_ms);
  }

 private:
  void reopenLocked() REQUIRES(mutex_) {
    std::unique_ptr<spdlog::sinks::sink> file = openFileLocked();
    if (!file) {
      has_file_.store(false, std::memory_order_release);
      if (slot_) slot_->setFile(nullptr);
      setStatus(kLogInvalidArgument);
      return;
    }
    if (!target_ && !createLoggerLocked()) {
      setStatus(kLogInvalidArgument);
      return;
    }
    slot_->setFile(std::move(file));
    has_file_.store(true, std::memory_order_release);
  }

  // The rotating file for the current settings, or null.
  std::unique_ptr<spdlog::sinks::sink> openFileLocked() REQUIRES(mutex_) {
    if (max_size_ == 0 || folder_.empty() || file_name_.empty() || !ensureFolder(folder_)) {
      return nullptr;
    }
    try {
      // Guarded by the slot's lock: a file has one writer at a time.
      return std::make_unique<spdlog::sinks::rotating_file_sink_st>(
          folder_ + "/" + file_name_, max_size_, 2, /*rotate_on_open=*/false);
    } catch (const spdlog::spdlog_ex&) {
      return nullptr;  // e.g. the name is taken by a folder
    }
  }

  bool createLoggerLocked() REQUIRES(mutex_) {
    auto pool = spdlog::thread_pool();
    if (!pool) {
      spdlog::init_thread_pool(kLogQueueSize, 1);
      pool = spdlog::thread_pool();
    }
    if (reports_drops_) dropLedger().attach(pool);
    auto slot = std::make_shared<FileSlot>(logger_name_, reports_drops_ ? pool.get() : nullptr);
    auto logger = std::make_shared<spdlog::async_logger>(
        logger_name_, slot, pool, spdlog::async_overflow_policy::overrun_oldest);
    logger->set_level(spdlog::level::trace);
    try {
      spdlog::register_logger(logger);
    } catch (const spdlog::spdlog_ex&) {
      return false;  // the name is taken by a logger that is not ours
    }
    // The target keeps the pool (and so the file logger) working until the
    // sink goes.
    target_ = std::make_shared<const StageTarget>(StageTarget{std::move(logger), std::move(pool)});
    slot_ = std::move(slot);
    return true;
  }

  const double size_factor_;
  const bool reports_drops_;
  const std::string logger_name_;
  // Set once, with the first file; read by write() without the lock.
  std::shared_ptr<const StageTarget> target_;
  std::shared_ptr<FileSlot> slot_;
  std::atomic<bool> has_file_{false};
  Mutex mutex_;
  std::string file_name_ GUARDED_BY(mutex_);
  std::string folder_ GUARDED_BY(mutex_);
  uint32_t max_size_ GUARDED_BY(mutex_);
};

}  // namespace

// Hands lines to the log-line subscribers, on the thread that logged. Its
// mask in the sink set is the union of the subscribers' masks (0 while there
// are none).
class LogWriterSink : public LogSink {
 public:
  explicit LogWriterSink(std::shared_ptr<LogLineSubscribers> subscribers)
      : subscribers_(std::move(subscribers)) {}
  void write(uint32_t level, std::string_view text) override {
    subscribers_->dispatch(level, text);
  }

 private:
  const std::shared_ptr<LogLineSubscribers> subscribers_;
};

namespace {

// The application's writer and callback take the API traces, never debug
// lines.
constexpr uint32_t kApplicationMask = kLogApiTrace;

int reducedLevel(uint32_t level) {
  return (level & kLogFatal)     ? 8
         : (level & kLogError)   ? 4
         : (level & kLogWarning) ? 2
         : (level & kLogInfo)    ? 1
                                 : 0;
}

}  // namespace

LogSinkSet::LogSinkSet() : routes_(std::make_shared<Routes>()) {}

int64_t LogSinkSet::add(std::shared_ptr<LogSink> sink, uint32_t mask) {
  if (!sink) return kNoSinkId;
  MutexLock lock(&mutex_);
  if (masks_.count(sink.get()) != 0) return kNoSinkId;
  int64_t id;
  do {
    id = uniformIntFromEngine(1, INT64_MAX);
  } while (sinks_by_id_.count(id) != 0);
  masks_[sink.get()] = mask;
  sinks_by_id_[id] = std::move(sink);
  rebuildRoutesLocked();
  return id;
}

void LogSinkSet::setMask(int64_t id, uint32_t mask) {
  MutexLock lock(&mutex_);
  auto it = sinks_by_id_.find(id);
  if (it != sinks_by_id_.end()) {
    masks_[it->second.get()] = mask;
    rebuildRoutesLocked();
  }
}

void LogSinkSet::setFileName(int64_t id, const std::string& name) {
  std::shared_ptr<LogSink> sink;
  {
    MutexLock lock(&mutex_);
    auto it = id > 0 ? sinks_by_id_.find(id) : sinks_by_id_.end();
    if (it != sinks_by_id_.end()) sink = it->second;
  }
  if (!sink) {
    setStatus(kLogInvalidArgument);
    return;
  }
  sink->setFileName(name);
}

std::vector<std::shared_ptr<LogSink>> LogSinkSet::snapshot() {
  MutexLock lock(&mutex_);
  std::vector<std::shared_ptr<LogSink>> out;
  out.reserve(sinks_by_id_.size());
  for (const auto& entry : sinks_by_id_) out.push_back(entry.second);
  return out;
}

void LogSinkSet::setFolderAll(const std::string& folder) {
  for (auto& sink : snapshot()) sink->setFolder(folder);
}

void LogSinkSet::setFileSizeAll(uint32_t bytes) {
  for (auto& sink : snapshot()) sink->setFileSize(bytes);
}

void LogSinkSet::flushAll() {
  for (auto& sink : snapshot()) sink->flush();
}

bool LogSinkSet::flushAllAndWait(int64_t limit_ms) {
  bool all = true;
  for (auto& sink : snapshot()) all = sink->flushAndWait(limit_ms) && all;
  return all;
}

void LogSinkSet::clear() {
  std::unordered_map<int64_t, std::shared_ptr<LogSink>> gone;
  {
    MutexLock lock(&mutex_);
    gone.swap(sinks_by_id_);
    masks_.clear();
    rebuildRoutesLocked();
  }
  // Sinks are destroyed outside the lock: a file sink's destructor talks to spdlog.
}

void LogSinkSet::rebuildRoutesLocked() {
  auto routes = std::make_shared<Routes>();
  for (const auto& entry : sinks_by_id_) {
    auto mask = masks_.find(entry.second.get());
    if (mask == masks_.end()) continue;
    routes->list_.push_back({entry.second, mask->second});
    routes->accepted_ |= mask->second;
  }
  std::atomic_store(&routes_, std::shared_ptr<const Routes>(std::move(routes)));
}

std::shared_ptr<const LogSinkSet::Routes> LogSinkSet::routes() const {
  return std::atomic_load(&routes_);
}

void LogSinkSet::Routes::dispatch(uint32_t level, std::string_view text) const {
  for (const Route& route : list_) {
    if ((route.mask & level) != 0) route.sink->write(level, text);
  }
}

namespace {

// Formats one line and hands it to the routes that take its level. Lines
// nobody takes are not formatted at all.
void formatAndDispatch(const LogSinkSet::Routes& routes, uint32_t level, const char* format,
                       va_list args) {
  if (format == nullptr || *format == '\0' || !routes.accepts(level)) return;
  // Most lines fit the stack buffer; longer ones are formatted a second time
  // into a buffer of their exact size, so no line is ever cut.
  char stack_buffer[512];
  size_t plain_length = 0;
  if (formatPlainPrintf(stack_buffer, sizeof(stack_buffer), format, args, &plain_length)) {
    if (plain_length > 0) routes.dispatch(level, std::string_view(stack_buffer, plain_length));
    return;
  }
  va_list copy;
  va_copy(copy, args);
  int length = vsnprintf(stack_buffer, sizeof(stack_buffer), format, copy);
  va_end(copy);
  if (length < 1) return;
  if (static_cast<size_t>(length) < sizeof(stack_buffer)) {
    routes.dispatch(level, std::string_view(stack_buffer));
    return;
  }
  std::vector<char> buffer(static_cast<size_t>(length) + 2, '\0');
  va_copy(copy, args);
  int written = vsnprintf(buffer.data(), buffer.size(), format, copy);
  va_end(copy);
  if (written <= 0) return;
  routes.dispatch(level, std::string_view(buffer.data()));
}

// The installed logger, and the routes of the process-wide logging entry:
// the installed logger's while it is open, else null. Each publication of new
// routes takes a new generation number.
Mutex g_install_mutex;  // orders installs and publications
const Logger* g_installed GUARDED_BY(g_install_mutex) = nullptr;  // only compared
std::shared_ptr<Logger> g_process_logger;
std::shared_ptr<const LogSinkSet::Routes> g_entry_routes;
std::atomic<uint64_t> g_entry_generation{1};
// The levels the published routes take (0 when none): what logAccepts()
// reads, without touching the routes' reference count.
std::atomic<uint32_t> g_entry_accepted{0};
// What shouldLog() compares a level against: the installed logger's filter
// while it is open, else below every level. Kept here so that the check on
// hot paths is one relaxed load, not a reference-counted lookup of the logger.
constexpr int64_t kNoLevelLogged = INT64_MIN;
std::atomic<int64_t>& g_should_log_filter = internal::g_should_log_filter_word;

void publishShouldLogFilter(const Logger* logger) REQUIRES(g_install_mutex) {
  g_should_log_filter.store(logger != nullptr && logger->enabled()
                                ? static_cast<int64_t>(static_cast<int32_t>(logger->filter()))
                                : kNoLevelLogged,
                            std::memory_order_relaxed);
}

// Set when this thread's cache below is destroyed. A thread's cache goes
// before the process's exit handlers run, and those (the runtime's tear-down
// among them) still log: they take the routes without the cache. Trivially
// destructible, so it stays readable meanwhile.
thread_local bool t_entry_cache_gone = false;

// The entry's routes as this thread last took them. Held weakly, so that a
// thread that stops logging keeps no sink (and no file) alive.
struct EntryCache {
  ~EntryCache() { t_entry_cache_gone = true; }
  uint64_t generation = 0;
  bool none = true;
  std::weak_ptr<const LogSinkSet::Routes> routes;
};
thread_local EntryCache t_entry_cache;

// The routes a line of the logging entry goes to; null when nothing is
// written. A line that meets a new publication goes to the old routes or the
// new ones.
std::shared_ptr<const LogSinkSet::Routes> entryRoutesForLine() {
  if (t_entry_cache_gone) return std::atomic_load(&g_entry_routes);
  uint64_t generation = g_entry_generation.load(std::memory_order_acquire);
  EntryCache& cache = t_entry_cache;
  if (cache.generation == generation) {
    if (cache.none) return nullptr;
    if (auto routes = cache.routes.lock()) return routes;
  }
  std::shared_ptr<const LogSinkSet::Routes> routes = std::atomic_load(&g_entry_routes);
  cache.generation = generation;
  cache.none = !routes;
  cache.routes = routes;
  return routes;
}

// Returns the previous routes, to be released outside the lock.
std::shared_ptr<const LogSinkSet::Routes> publishEntryRoutes(
    std::shared_ptr<const LogSinkSet::Routes> routes) REQUIRES(g_install_mutex) {
  uint32_t accepted = routes ? routes->acceptedLevels() : 0;
  auto old = std::atomic_exchange(&g_entry_routes, std::move(routes));
  g_entry_accepted.store(accepted, std::memory_order_relaxed);
  g_entry_generation.fetch_add(1, std::memory_order_release);
  return old;
}

}  // namespace

Logger::Logger() : subscribers_(std::make_shared<LogLineSubscribers>()) {}

Logger::~Logger() { sinks_.clear(); }

void Logger::open(const char* path, uint32_t size_bytes) {
  if (path == nullptr || *path == '\0') return;
  main_sink_id_ = sinks_.add(std::make_shared<FileLogSink>(1.0, true), filter_.load());
  api_sink_id_ = sinks_.add(std::make_shared<FileLogSink>(2.0, false), kLogApiTrace);
  {
    MutexLock lock(&subscriber_mutex_);
    writer_sink_id_ =
        sinks_.add(std::make_shared<LogWriterSink>(subscribers_), subscribers_->mask());
  }
  setEnabled(true);
  setFilePath(path);
  setStatus(kLogOk);
  sinks_.setFileSizeAll(clampFileSize(size_bytes));
  if (g_log_status.load() != kLogOk) setEnabled(false);
}

int Logger::setFilePath(const char* path) {
  if (!enabled_.load()) {
    setStatus(kLogNotOpen);
    return kLogNotOpen;
  }
  setStatus(kLogOk);
  if (path == nullptr || *path == '\0') {
    setStatus(kLogInvalidArgument);
    return kLogInvalidArgument;
  }
  std::string full(path);
  size_t slash = full.find_last_of('/');
  std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
  std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  {
    MutexLock lock(&folder_mutex_);
    folder_ = folder;
  }
  sinks_.setFolderAll(folder);
  sinks_.setFileName(main_sink_id_, name);
  sinks_.setFileName(api_sink_id_, kApiFileName);
  return g_log_status.load();
}

int Logger::setFileSize(uint32_t size_bytes) {
  if (!enabled_.load()) {
    setStatus(kLogNotOpen);
    return kLogNotOpen;
  }
  setStatus(kLogOk);
  sinks_.setFileSizeAll(clampFileSize(size_bytes));
  return g_log_status.load();
}

int Logger::setFilter(uint32_t filter) {
  if (!enabled_.load()) {
    setStatus(kLogNotOpen);
    return kLogNotOpen;
  }
  setStatus(kLogOk);
  // API traces go only to their own file, whatever the filter says.
  uint32_t mask = filter & ~static_cast<uint32_t>(kLogApiTrace);
  sinks_.setMask(main_sink_id_, mask);
  filter_.store(mask);
  publish();
  return kLogOk;
}

int Logger::setLogWriter(ILogWriter* writer) {
  if (!enabled_.load()) {
    setStatus(kLogNotOpen);
    return kLogNotOpen;
  }
  setStatus(kLogOk);
  LogLineSubscriber subscriber;
  if (writer != nullptr) {
    subscriber = [writer](uint32_t level, std::string_view text) {
      if (level & kLogDebug) return;
      size_t length = text.size() > 0xFFFF ? 0xFFFF : text.size();
      writer->writeLog(reducedLevel(level), text.data(), static_cast<uint16_t>(length));
    };
  }
  replaceApplicationSubscriber(ApplicationSlot::kWriter, std::move(subscriber));
  return kLogOk;
}

int Logger::setLogCallback(std::function<void(const char*)> callback) {
  if (!enabled_.load()) {
    setStatus(kLogNotOpen);
    return kLogNotOpen;
  }
  setStatus(kLogOk);
  LogLineSubscriber subscriber;
  if (callback) {
    subscriber = [callback = std::move(callback)](uint32_t level, std::string_view text) {
      if ((level & kLogDebug) == 0) callback(text.data());
    };
  }
  replaceApplicationSubscriber(ApplicationSlot::kCallback, std::move(subscriber));
  return kLogOk;
}

int64_t Logger::addLineSubscriber(uint32_t mask, LogLineSubscriber subscriber) {
  MutexLock lock(&subscriber_mutex_);
  int64_t id = subscribers_->add(mask, std::move(subscriber));
  updateSubscriberRoute();
  return id;
}

bool Logger::removeLineSubscriber(int64_t id) {
  // The wait for a call in progress happens outside subscriber_mutex_, so
  // that a subscriber may change subscriptions from inside its call.
  bool removed = subscribers_->remove(id);
  MutexLock lock(&subscriber_mutex_);
  updateSubscriberRoute();
  return removed;
}

void Logger::replaceApplicationSubscriber(ApplicationSlot which, LogLineSubscriber subscriber) {
  int64_t old;
  {
    MutexLock lock(&subscriber_mutex_);
    int64_t& slot =
        which == ApplicationSlot::kWriter ? writer_subscriber_id_ : callback_subscriber_id_;
    old = slot;
    slot = subscriber ? subscribers_->add(kApplicationMask, std::move(subscriber))
                      : LogLineSubscribers::kNoSubscriberId;
    updateSubscriberRoute();
  }
  if (old > 0) removeLineSubscriber(old);
}

void Logger::updateSubscriberRoute() {
  if (writer_sink_id_ > 0) sinks_.setMask(writer_sink_id_, subscribers_->mask());
  publish();
}

void Logger::close() {
  if (!enabled_.load()) {
    setStatus(kLogNotOpen);
    return;
  }
  setStatus(kLogOk);
  setEnabled(false);
  sinks_.flushAll();
  sinks_.clear();
  // The application's writer and callback go with the sinks; the SDK's own
  // subscribers stay until they remove themselves.
  replaceApplicationSubscriber(ApplicationSlot::kWriter, nullptr);
  replaceApplicationSubscriber(ApplicationSlot::kCallback, nullptr);
  filter_.store(kDefaultLogFilter);
}

std::string Logger::folder() const {
  MutexLock lock(&folder_mutex_);
  return folder_;
}

void Logger::log(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logV(level, format, args);
  va_end(args);
}

void Logger::logV(uint32_t level, const char* format, va_list args) {
  formatAndDispatch(*sinks_.routes(), level, format, args);
}

void Logger::setEnabled(bool enabled) {
  enabled_.store(enabled);
  publish();
}

std::shared_ptr<const LogSinkSet::Routes> Logger::entryRoutes() const {
  return enabled_.load() ? sinks_.routes() : nullptr;
}

void Logger::publish() {
  std::shared_ptr<const LogSinkSet::Routes> old;  // released outside the lock
  MutexLock lock(&g_install_mutex);
  if (g_installed == this) {
    old = publishEntryRoutes(entryRoutes());
    publishShouldLogFilter(this);
  }
}

void setProcessLogger(std::shared_ptr<Logger> logger) {
  // Released outside the lock: the last reference may end the old logger.
  std::shared_ptr<const LogSinkSet::Routes> old_routes;
  std::shared_ptr<Logger> old_logger;
  MutexLock lock(&g_install_mutex);
  g_installed = logger.get();
  old_routes = publishEntryRoutes(logger ? logger->entryRoutes()
                                         : std::shared_ptr<const LogSinkSet::Routes>());
  publishShouldLogFilter(logger.get());
  old_logger = std::atomic_exchange(&g_process_logger, std::move(logger));
}

std::shared_ptr<Logger> getLogger() { return std::atomic_load(&g_process_logger); }

void logV(uint32_t level, const char* format, va_list args) {
  std::shared_ptr<const LogSinkSet::Routes> routes = entryRoutesForLine();
  if (routes) formatAndDispatch(*routes, level, format, args);
}

void log(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logV(level, format, args);
  va_end(args);
}

void logText(uint32_t level, const char* text) { log(level, "%s", text ? text : ""); }

void logError(const char* text) { logText(kLogError, text); }

void logStartFailure(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  logText(kLogError, text);
  __android_log_write(ANDROID_LOG_ERROR, "qovix", text);
}

bool logAccepts(uint32_t level) {
  return (g_entry_accepted.load(std::memory_order_relaxed) & level) != 0;
}

void logPreformatted(uint32_t level, const std::string& line) {
  if (line.empty()) return;
  std::shared_ptr<const LogSinkSet::Routes> routes = entryRoutesForLine();
  if (routes && routes->accepts(level)) routes->dispatch(level, line);
}

int64_t addLogLineSubscriber(uint32_t mask, LogLineSubscriber subscriber) {
  std::shared_ptr<Logger> logger = getLogger();
  return logger ? logger->addLineSubscriber(mask, std::move(subscriber))
                : LogLineSubscribers::kNoSubscriberId;
}

bool removeLogLineSubscriber(int64_t id) {
  std::shared_ptr<Logger> logger = getLogger();
  return logger && logger->removeLineSubscriber(id);
}

bool shouldLog(uint32_t level) {
  return g_should_log_filter.load(std::memory_order_relaxed) >= static_cast<int64_t>(level);
}

int setLogFile(const char* path, uint32_t size_bytes) {
  std::shared_ptr<Logger> logger = getLogger();
  if (!logger) return kLogNotOpen;
  logger->setFilePath(path);
  return logger->setFileSize(size_bytes);
}

int setLogFilter(uint32_t filter) {
  std::shared_ptr<Logger> logger = getLogger();
  if (!logger) return kLogNotOpen;
  return logger->setFilter(filter);
}

int setLogFileSize(uint32_t size_kb) {
  std::shared_ptr<Logger> logger = getLogger();
  if (!logger) return kLogNotOpen;
  uint32_t bytes = size_kb * 1024u;  // 32-bit, as callers have always passed it
  return logger->setFileSize(bytes);
}

std::string getLogFolder() {
  std::shared_ptr<Logger> logger = getLogger();
  return logger ? logger->folder() : std::string();
}

void drainLogStage() { lineStage().drain(); }

namespace {

// flushLog() and, when `wait`, flushLogAndWait(limit_ms).
int flushOpenLogger(bool wait, int64_t limit_ms) {
  std::shared_ptr<Logger> logger = getLogger();
  if (!logger) return kLogNotOpen;
  if (!logger->enabled()) {
    setStatus(kLogNotOpen);
    return kLogNotOpen;
  }
  setStatus(kLogOk);
  if (!wait) {
    logger->flushSinks();
  } else if (!logger->flushSinksAndWait(limit_ms)) {
    setStatus(kLogFlushFailed);
  }
  return g_log_status.load();
}

}  // namespace

int flushLog() { return flushOpenLogger(false, 0); }

int flushLogAndWait(int64_t limit_ms) { return flushOpenLogger(true, limit_ms); }

uint32_t logLevelToFilter(uint32_t level) {
  switch (level) {
    case 1:
      return 0x0F;
    case 2:
      return 0x0E;
    case 4:
      return 0x0C;
    case 8:
      return 0x08;
    default:
      return 0;
  }
}

int lastLogStatus() { return g_log_status.load(); }

}  // namespace commons
}  // namespace qovix
