#include "sek_sdk/src/utils/log/logger.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "sek_sdk/src/utils/system/random.h"

namespace qovix {
namespace commons {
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

// Writes one of the two log files through an asynchronous spdlog logger.
class FileLogSink : public LogSink {
 public:
  explicit FileLogSink(double size_factor)
      : size_factor_(size_factor),
        logger_name_("SDK" + std::to_string(g_file_sink_counter.fetch_add(1))),
        max_size_(static_cast<uint32_t>(size_factor * kBaseFileSize)) {
    spdlog::set_pattern(kLinePattern, spdlog::pattern_time_type::local);
    spdlog::set_level(spdlog::level::trace);
    spdlog::flush_every(std::chrono::seconds(1));
    std::lock_guard<std::mutex> lock(mutex_);
    reopenLocked();
  }

  ~FileLogSink() override {
    std::lock_guard<std::mutex> lock(mutex_);
    dropLocked();
  }

  void setFolder(const std::string& folder) override {
    if (folder.empty()) {
      setStatus(kLogInvalidArgument);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    folder_ = folder;
    reopenLocked();
  }

  void setFileName(const std::string& name) override {
    if (name.empty()) {
      setStatus(kLogInvalidArgument);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    file_name_ = name;
    reopenLocked();
  }

  void setFileSize(uint32_t bytes) override {
    if (bytes == 0) {
      setStatus(kLogInvalidArgument);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    max_size_ = static_cast<uint32_t>(bytes * size_factor_);
    reopenLocked();
  }

  void write(uint32_t level, std::string_view text) override {
    std::shared_ptr<spdlog::logger> logger;
    uint32_t max_size;
    spdlog::details::thread_pool* pool;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      logger = file_logger_;
      max_size = max_size_;
      pool = pool_.get();
    }
    if (!logger || max_size == 0) return;
    reportDrops(*logger, pool);
    logger->log(spdlogLevel(level), spdlog::string_view_t(text.data(), text.size()));
  }

  void flush() override {
    std::shared_ptr<spdlog::logger> logger;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (max_size_ != 0) logger = file_logger_;
    }
    if (!logger) {
      setStatus(kLogFlushFailed);
      return;
    }
    logger->flush();
  }

 private:
  void dropLocked() {
    if (!file_logger_) return;
    spdlog::drop(logger_name_);
    file_logger_.reset();
  }

  void reopenLocked() {
    dropLocked();
    if (max_size_ == 0 || folder_.empty() || file_name_.empty() || !ensureFolder(folder_)) {
      setStatus(kLogInvalidArgument);
      return;
    }
    auto pool = spdlog::thread_pool();
    if (!pool) {
      spdlog::init_thread_pool(kLogQueueSize, 1);
      pool = spdlog::thread_pool();
    }
    pool_ = pool;
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        folder_ + "/" + file_name_, max_size_, 2, /*rotate_on_open=*/false);
    auto logger = std::make_shared<spdlog::async_logger>(
        logger_name_, std::move(sink), pool, spdlog::async_overflow_policy::overrun_oldest);
    logger->set_pattern(kLinePattern, spdlog::pattern_time_type::local);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
    file_logger_ = std::move(logger);
  }

  // The pool's overrun counter covers both files; whichever sink sees it grow
  // first writes the notice.
  static void reportDrops(spdlog::logger& logger, spdlog::details::thread_pool* pool) {
    static std::atomic<size_t> reported{0};
    if (pool == nullptr) return;
    size_t dropped = pool->overrun_counter();
    size_t seen = reported.load();
    if (dropped > seen && reported.compare_exchange_strong(seen, dropped)) {
      logger.log(spdlog::level::warn, "[log] {} lines dropped: logging queue overflow",
                 dropped - seen);
    }
  }

  const double size_factor_;
  std::shared_ptr<spdlog::logger> file_logger_;
  std::shared_ptr<spdlog::details::thread_pool> pool_;
  const std::string logger_name_;
  std::string file_name_;
  std::string folder_;
  uint32_t max_size_;
  std::mutex mutex_;
};

}  // namespace

// Hands API traces (and every line at the levels of its mask) to the
// application's writer and callback, on the logging thread.
class LogWriterSink : public LogSink {
 public:
  void setWriter(ILogWriter* writer) {
    std::lock_guard<std::mutex> lock(mutex_);
    writer_ = writer;
  }
  void setCallback(std::function<void(const char*)> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::make_shared<std::function<void(const char*)>>(std::move(callback));
  }

  void write(uint32_t level, std::string_view view) override {
    if (level & kLogDebug) return;
    ILogWriter* writer;
    std::shared_ptr<std::function<void(const char*)>> callback;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writer = writer_;
      callback = callback_;
    }
    if (writer == nullptr && !(callback && *callback)) return;
    std::string text(view);
    if (writer != nullptr) {
      int reduced = (level & kLogFatal)     ? 8
                    : (level & kLogError)   ? 4
                    : (level & kLogWarning) ? 2
                    : (level & kLogInfo)    ? 1
                                            : 0;
      size_t length = text.size() > 0xFFFF ? 0xFFFF : text.size();
      writer->writeLog(reduced, text.c_str(), static_cast<uint16_t>(length));
    }
    if (callback && *callback) (*callback)(text.c_str());
  }

 private:
  std::mutex mutex_;
  ILogWriter* writer_ = nullptr;
  std::shared_ptr<std::function<void(const char*)>> callback_;
};

int64_t LogSinkSet::add(std::shared_ptr<LogSink> sink, uint32_t mask) {
  if (!sink) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  if (masks_.count(sink.get()) != 0) return -1;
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
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sinks_by_id_.find(id);
  if (it != sinks_by_id_.end()) {
    masks_[it->second.get()] = mask;
    rebuildRoutesLocked();
  }
}

void LogSinkSet::setFileName(int64_t id, const std::string& name) {
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = id > 0 ? sinks_by_id_.find(id) : sinks_by_id_.end();
    if (it != sinks_by_id_.end()) sink = it->second;
  }
  if (!sink) {
    setStatus(kLogInvalidArgument);
    return;
  }
  sink->setFileName(name);
}

namespace {

std::vector<std::shared_ptr<LogSink>> snapshot(
    std::mutex& mutex, const std::unordered_map<int64_t, std::shared_ptr<LogSink>>& sinks) {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::shared_ptr<LogSink>> out;
  out.reserve(sinks.size());
  for (const auto& entry : sinks) out.push_back(entry.second);
  return out;
}

}  // namespace

void LogSinkSet::setFolderAll(const std::string& folder) {
  for (auto& sink : snapshot(mutex_, sinks_by_id_)) sink->setFolder(folder);
}

void LogSinkSet::setFileSizeAll(uint32_t bytes) {
  for (auto& sink : snapshot(mutex_, sinks_by_id_)) sink->setFileSize(bytes);
}

void LogSinkSet::flushAll() {
  for (auto& sink : snapshot(mutex_, sinks_by_id_)) sink->flush();
}

void LogSinkSet::clear() {
  std::unordered_map<int64_t, std::shared_ptr<LogSink>> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gone.swap(sinks_by_id_);
    masks_.clear();
    rebuildRoutesLocked();
  }
  // Sinks are destroyed outside the lock: a file sink's destructor talks to spdlog.
}

void LogSinkSet::rebuildRoutesLocked() {
  auto routes = std::make_shared<std::vector<Route>>();
  for (const auto& entry : sinks_by_id_) {
    auto mask = masks_.find(entry.second.get());
    if (mask != masks_.end()) routes->push_back({entry.second, mask->second});
  }
  std::atomic_store(&routes_, std::shared_ptr<const std::vector<Route>>(std::move(routes)));
}

void LogSinkSet::dispatch(uint32_t level, std::string_view text) {
  // A snapshot of the routes: sinks are called without the set's lock and
  // may be removed meanwhile without harm.
  std::shared_ptr<const std::vector<Route>> routes = std::atomic_load(&routes_);
  if (!routes) return;
  for (const Route& route : *routes) {
    if ((route.mask & level) != 0) route.sink->write(level, text);
  }
}

Logger::Logger() = default;

Logger::~Logger() { sinks_.clear(); }

void Logger::open(const char* path, uint32_t size_bytes) {
  if (path == nullptr || *path == '\0') return;
  main_sink_id_ = sinks_.add(std::make_shared<FileLogSink>(1.0), filter_.load());
  api_sink_id_ = sinks_.add(std::make_shared<FileLogSink>(2.0), kLogApiTrace);
  writer_sink_ = std::make_shared<LogWriterSink>();
  writer_sink_id_ = sinks_.add(writer_sink_, kLogApiTrace);
  enabled_.store(true);
  setFilePath(path);
  setStatus(kLogOk);
  sinks_.setFileSizeAll(clampFileSize(size_bytes));
  if (g_log_status.load() != kLogOk) enabled_.store(false);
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
    std::lock_guard<std::mutex> lock(folder_mutex_);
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
  return kLogOk;
}

int Logger::setLogWriter(ILogWriter* writer) {
  if (!enabled_.load()) {
    setStatus(kLogNotOpen);
    return kLogNotOpen;
  }
  setStatus(kLogOk);
  if (writer_sink_) writer_sink_->setWriter(writer);
  return kLogOk;
}

int Logger::setLogCallback(std::function<void(const char*)> callback) {
  if (!enabled_.load()) {
    setStatus(kLogNotOpen);
    return kLogNotOpen;
  }
  setStatus(kLogOk);
  if (writer_sink_) writer_sink_->setCallback(std::move(callback));
  return kLogOk;
}

void Logger::close() {
  if (!enabled_.load()) {
    setStatus(kLogNotOpen);
    return;
  }
  setStatus(kLogOk);
  enabled_.store(false);
  sinks_.flushAll();
  sinks_.clear();
  writer_sink_.reset();
  filter_.store(kDefaultLogFilter);
}

std::string Logger::folder() const {
  std::lock_guard<std::mutex> lock(folder_mutex_);
  return folder_;
}

void Logger::log(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logV(level, format, args);
  va_end(args);
}

void Logger::logV(uint32_t level, const char* format, va_list args) {
  if (format == nullptr || *format == '\0') return;
  // Most lines fit the stack buffer; longer ones are formatted a second time
  // into a buffer of their exact size, so no line is ever cut.
  char stack_buffer[512];
  va_list copy;
  va_copy(copy, args);
  int length = vsnprintf(stack_buffer, sizeof(stack_buffer), format, copy);
  va_end(copy);
  if (length < 1) return;
  if (static_cast<size_t>(length) < sizeof(stack_buffer)) {
    sinks_.dispatch(level, std::string_view(stack_buffer));
    return;
  }
  std::vector<char> buffer(static_cast<size_t>(length) + 2, '\0');
  va_copy(copy, args);
  int written = vsnprintf(buffer.data(), buffer.size(), format, copy);
  va_end(copy);
  if (written <= 0) return;
  sinks_.dispatch(level, std::string_view(buffer.data()));
}

namespace {

// shared_ptr atomics: getLogger() is read on every log call from any thread
// while the runtime may be starting or stopping.
std::shared_ptr<Logger> g_process_logger;

}  // namespace

void setProcessLogger(std::shared_ptr<Logger> logger) {
  std::atomic_store(&g_process_logger, std::move(logger));
}

std::shared_ptr<Logger> getLogger() { return std::atomic_load(&g_process_logger); }

void logV(uint32_t level, const char* format, va_list args) {
  std::shared_ptr<Logger> logger = getLogger();
  if (!logger || !logger->enabled()) return;
  logger->logV(level, format, args);
}

void log(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logV(level, format, args);
  va_end(args);
}

void logText(uint32_t level, const char* text) { log(level, "%s", text ? text : ""); }

void logError(const char* text) { logText(kLogError, text); }

bool shouldLog(uint32_t level) {
  std::shared_ptr<Logger> logger = getLogger();
  if (!logger || !logger->enabled()) return false;
  return static_cast<int64_t>(static_cast<int32_t>(logger->filter())) >=
         static_cast<int64_t>(level);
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

int flushLog() {
  std::shared_ptr<Logger> logger = getLogger();
  if (!logger) return kLogNotOpen;
  if (!logger->enabled()) {
    setStatus(kLogNotOpen);
    return kLogNotOpen;
  }
  setStatus(kLogOk);
  logger->flushSinks();
  return g_log_status.load();
}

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
