#ifndef SEK_SDK_SRC_UTILS_LOG_LOGGER_H_
#define SEK_SDK_SRC_UTILS_LOG_LOGGER_H_

// The SDK's logger. Every part of the SDK writes printf-style lines tagged
// with one level bit; the process's one Logger drops lines its filter does not
// pass and hands the rest to its sinks: "qovixsdk.log" (every passed level but
// API traces), "qovixapi.log" (API traces only) and the log-line subscribers
// (the application's log writer and callback, which take the API traces, and
// the SDK's own). The logger stays silent until the service opens it.
//
//   qovix::commons::log(qovix::commons::kLogInfo, "[ap] request %u sent", seq);
//   if (qovix::commons::shouldLog(kLogDebug)) { ...build costly arguments... }
//
// Thread: any may log; the calling thread only formats the line, spdlog's
// pool thread writes the files.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/utils/log/log_line_subscribers.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {

enum LogLevel : uint32_t {
  kLogInfo = 0x0001,
  kLogWarning = 0x0002,
  kLogError = 0x0004,
  kLogFatal = 0x0008,
  kLogApiTrace = 0x0010,
  kLogVideoDetail = 0x0020,
  kLogStatistics = 0x0200,
  kLogVideoMetadata = 0x0400,
  kLogDebug = 0x0800,
};

// Every bit but API trace and debug.
constexpr uint32_t kDefaultLogFilter = 0xF7EF;
constexpr uint32_t kDefaultLogFileSize = 512 * 1024;
constexpr uint32_t kMinLogFileSize = 128 * 1024;
constexpr uint32_t kMaxLogFileSize = 20 * 1024 * 1024;

// Results of logger operations (also kept as the process-wide log status).
constexpr int kLogOk = 0;
constexpr int kLogFlushFailed = -1;
constexpr int kLogInvalidArgument = -2;
constexpr int kLogNotOpen = -7;

// The application's log writer: implemented by the application and handed
// over with QovixService::setLogWriter(). Its result is ignored.
class ILogWriter {
 public:
  virtual ~ILogWriter() = default;
  virtual int writeLog(int level, const char* message, uint16_t length) = 0;
};

// A destination of log lines. The base operations do nothing.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void setFileName(const std::string& name) { (void)name; }
  virtual void setFolder(const std::string& folder) { (void)folder; }
  virtual void setFileSize(uint32_t bytes) { (void)bytes; }
  // `text` is valid only during the call and is followed by a NUL.
  virtual void write(uint32_t level, std::string_view text) {
    (void)level;
    (void)text;
  }
  virtual void flush() {}
  // Like flush(), but returns only once every line written before the call
  // is in the file, or after `limit_ms`: false then.
  virtual bool flushAndWait(int64_t limit_ms) {
    (void)limit_ms;
    flush();
    return true;
  }
};

// Sinks by random id, each with its level mask.
// Thread: any; the set takes its own lock.
class LogSinkSet {
 public:
  // What a line is handed to: an immutable copy of the set, which each line
  // takes without the set's lock.
  class Routes {
   public:
    // True when some sink's mask shares a bit with `level`.
    bool accepts(uint32_t level) const { return (accepted_ & level) != 0; }
    // The union of the sinks' masks.
    uint32_t acceptedLevels() const { return accepted_; }
    // Calls write() of every sink whose mask shares a bit with `level`.
    // `text` must be followed by a NUL.
    void dispatch(uint32_t level, std::string_view text) const;

   private:
    friend class LogSinkSet;
    struct Route {
      std::shared_ptr<LogSink> sink;
      uint32_t mask;
    };
    std::vector<Route> list_;
    uint32_t accepted_ = 0;
  };

  LogSinkSet();
  // What add() answers for a sink it does not take.
  static constexpr int64_t kNoSinkId = -1;

  // The new id, or kNoSinkId for a null sink or one already in the set.
  int64_t add(std::shared_ptr<LogSink> sink, uint32_t mask);
  void setMask(int64_t id, uint32_t mask);
  void setFileName(int64_t id, const std::string& name);
  void setFolderAll(const std::string& folder);
  void setFileSizeAll(uint32_t bytes);
  void flushAll();
  // Each sink's flushAndWait in turn, the limit for each; false when one
  // ran out of time.
  bool flushAllAndWait(int64_t limit_ms);
  void clear();
  // The current routes (never null); sinks are called outside the set's lock
  // and may be removed meanwhile without harm.
  std::shared_ptr<const Routes> routes() const;

 private:
  void rebuildRoutesLocked() REQUIRES(mutex_);
  // The sinks at this moment, to be called outside the lock.
  std::vector<std::shared_ptr<LogSink>> snapshot() EXCLUDES(mutex_);

  Mutex mutex_;
  std::unordered_map<int64_t, std::shared_ptr<LogSink>> sinks_by_id_ GUARDED_BY(mutex_);
  std::unordered_map<LogSink*, uint32_t> masks_ GUARDED_BY(mutex_);
  // Rebuilt under mutex_ on every change; read with atomic_load.
  std::shared_ptr<const Routes> routes_;
};

class LogWriterSink;

// The process's logger. Constructed disabled; open() starts writing.
class Logger {
 public:
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Creates the sinks and opens the files; nothing when `path` is null or
  // empty. Logging stays disabled when the files cannot be opened.
  void open(const char* path, uint32_t size_bytes);
  void close();
  int setFilePath(const char* path);
  int setFileSize(uint32_t size_bytes);
  int setFilter(uint32_t filter);
  // The application's writer and callback: each replaces its own earlier
  // one (null or empty removes it) and is never called again once replaced.
  // Both receive the API trace lines, never debug lines; -7 when not open.
  int setLogWriter(ILogWriter* writer);
  int setLogCallback(std::function<void(const char*)> callback);
  // The SDK's own subscribers (LogLineSubscribers::add/remove). They stay
  // across close() and open() until removed, and receive lines while the
  // logger is open.
  int64_t addLineSubscriber(uint32_t mask, LogLineSubscriber subscriber)
      EXCLUDES(subscriber_mutex_);
  bool removeLineSubscriber(int64_t id) EXCLUDES(subscriber_mutex_);
  void log(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logV(uint32_t level, const char* format, va_list args);

  void flushSinks() { sinks_.flushAll(); }
  bool flushSinksAndWait(int64_t limit_ms) { return sinks_.flushAllAndWait(limit_ms); }
  bool enabled() const { return enabled_.load(); }
  uint32_t filter() const { return filter_.load(); }
  std::string folder() const EXCLUDES(folder_mutex_);

 private:
  friend void setProcessLogger(std::shared_ptr<Logger> logger);
  void setEnabled(bool enabled);
  // What the process-wide logging entry hands lines to while this logger is
  // installed: its routes while open, else nothing.
  std::shared_ptr<const LogSinkSet::Routes> entryRoutes() const;
  // Gives the process-wide entry the current routes when installed.
  void publish();
  // Puts `subscriber` in `*slot` in place of the slot's earlier one.
  enum class ApplicationSlot { kWriter, kCallback };
  void replaceApplicationSubscriber(ApplicationSlot slot, LogLineSubscriber subscriber)
      EXCLUDES(subscriber_mutex_);
  // Routes to the subscribers exactly the levels some subscriber takes, so
  // that lines pay nothing for them while there are none.
  void updateSubscriberRoute() REQUIRES(subscriber_mutex_);

  int64_t main_sink_id_ = -1;
  int64_t api_sink_id_ = -1;
  std::atomic<bool> enabled_{false};
  const std::shared_ptr<LogLineSubscribers> subscribers_;
  // Serialises the application's slots and the subscriber route's updates.
  Mutex subscriber_mutex_;
  int64_t writer_sink_id_ GUARDED_BY(subscriber_mutex_) = -1;
  int64_t writer_subscriber_id_ GUARDED_BY(subscriber_mutex_) = -1;
  int64_t callback_subscriber_id_ GUARDED_BY(subscriber_mutex_) = -1;
  LogSinkSet sinks_;
  mutable Mutex folder_mutex_;
  std::string folder_ GUARDED_BY(folder_mutex_);
  std::atomic<uint32_t> filter_{kDefaultLogFilter};
};

// The process's logger is owned by the utilities context, which installs it
// here when the runtime starts and removes it (null) when it ends.
void setProcessLogger(std::shared_ptr<Logger> logger);
// The installed logger; null when the runtime is not running.
std::shared_ptr<Logger> getLogger();

// The logging entry of the whole SDK: does nothing when no logger is
// installed or it is not open.
void log(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logV(uint32_t level, const char* format, va_list args);
// Short forms: one text at a given level, and one text at the error level.
void logText(uint32_t level, const char* text);
void logError(const char* text);
// Why a start (a service, a kit, an engine, a media source) failed, at the
// error level; also to the platform's log (logcat; standard error on Linux),
// since a start that fails early does so before any log file is open.
void logStartFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
// True when the installed logger is open and some sink takes lines of
// `level`: what a caller asks before building a costly line itself. One
// relaxed load; an answer given while the routes change may be the old one.
bool logAccepts(uint32_t level);
// Hands a line built by the caller to the sinks as it stands (no formatting).
void logPreformatted(uint32_t level, const std::string& line);
// The installed logger's addLineSubscriber / removeLineSubscriber; -1 and
// false when no logger is installed.
int64_t addLogLineSubscriber(uint32_t mask, LogLineSubscriber subscriber);
bool removeLogLineSubscriber(int64_t id);
// True when an open logger's filter, read as a signed number, is at least
// `level`: lets callers skip building costly arguments.
bool shouldLog(uint32_t level);
namespace internal {
// The word shouldLog() compares against: the installed logger's filter while
// it is open, else INT64_MIN. Exposed so that a packet path can keep its
// answers while the word stays the same (one relaxed load, no call).
extern std::atomic<int64_t> g_should_log_filter_word;
}  // namespace internal

// Process-wide settings used by the service, the engine and the kits.
int setLogFile(const char* path, uint32_t size_bytes);
int setLogFilter(uint32_t filter);
int setLogFileSize(uint32_t size_kb);
std::string getLogFolder();
int flushLog();
// flushLog() that returns once every line logged before the call is in the
// log files (kLogOk), for whoever reads the files next; kLogFlushFailed when
// the logging thread did not get there within `limit_ms` (the lines still
// follow).
int flushLogAndWait(int64_t limit_ms);
// The public engine level (1 info, 2 warning, 4 error, 8 fatal) as a filter.
uint32_t logLevelToFilter(uint32_t level);
// The result of the last logger operation.
int lastLogStatus();

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_LOG_LOGGER_H_
