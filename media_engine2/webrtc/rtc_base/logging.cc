#include "media_engine2/webrtc/rtc_base/logging.h"

#include <android/log.h>
#include <string.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/no_destructor.h"
#include "media_engine2/webrtc/rtc_base/platform_thread.h"
#include "media_engine2/webrtc/rtc_base/string_builder.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace rtc {

namespace log_internal {
std::atomic<int> g_min_severity{LS_NONE};
}  // namespace log_internal

namespace {

// Longest piece of one Android log entry.
constexpr size_t kMaxLogLineSize = 964;

struct SinkEntry {
  LogLineSink* sink;
  LogSeverity threshold;
};

// Process-wide log state. Never destroyed, so that threads still logging
// while the process exits find it intact.
struct LogState {
  Mutex lock;  // guards `sinks` and the overall threshold
  std::vector<SinkEntry> sinks;
  std::atomic<int> debug_threshold{LS_NONE};
  std::atomic<bool> log_to_stderr{true};
  std::atomic<bool> thread_ids{false};
  std::atomic<bool> timestamps{false};
};

LogState& State() {
  static NoDestructor<LogState> state;
  return *state.get();
}

// Instantiated at load time so that the first statements race on nothing.
[[maybe_unused]] const bool kStateCreated = (State(), true);

// Must be called with the lock held.
void UpdateMinSeverity(LogState& state) {
  int min = state.debug_threshold.load(std::memory_order_relaxed);
  for (const SinkEntry& entry : state.sinks) min = std::min<int>(min, entry.threshold);
  log_internal::g_min_severity.store(min, std::memory_order_relaxed);
}

int64_t LogStartTime() {
  static const int64_t kStart = ClockNowMillis();
  return kStart;
}

int AndroidPriority(LogSeverity severity) {
  switch (severity) {
    case LS_SENSITIVE:
      return ANDROID_LOG_INFO;
    case LS_VERBOSE:
      return ANDROID_LOG_VERBOSE;
    case LS_INFO:
      return ANDROID_LOG_INFO;
    case LS_WARNING:
      return ANDROID_LOG_WARN;
    case LS_ERROR:
      return ANDROID_LOG_ERROR;
    default:
      return ANDROID_LOG_UNKNOWN;
  }
}

void OutputToDebug(const std::string& text, LogSeverity severity, const std::string& tag) {
  const bool to_stderr = State().log_to_stderr.load(std::memory_order_relaxed);
  if (severity == LS_SENSITIVE) {
    __android_log_write(ANDROID_LOG_INFO, tag.c_str(), "SENSITIVE");
    if (to_stderr) {
      fputs("SENSITIVE", stderr);
      fflush(stderr);
    }
    return;
  }
  const int prio = AndroidPriority(severity);
  const size_t size = text.size();
  const size_t chunks = size == 0 ? 1 : (size + kMaxLogLineSize - 1) / kMaxLogLineSize;
  if (chunks == 1) {
    __android_log_print(prio, tag.c_str(), "%.*s", static_cast<int>(size), text.data());
  } else {
    for (size_t i = 0; i < chunks; ++i) {
      const size_t offset = i * kMaxLogLineSize;
      const size_t length = std::min(kMaxLogLineSize, size - offset);
      __android_log_print(prio, tag.c_str(), "[%d/%d] %.*s", static_cast<int>(i + 1),
                          static_cast<int>(chunks), static_cast<int>(length), text.data() + offset);
    }
  }
  if (to_stderr) {
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
  }
}

const char* BaseName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

}  // namespace

void LogLineSink::OnLogLine(const std::string& text, LogSeverity severity, const char* tag) {
  OnLogLine(std::string(tag != nullptr ? tag : "") + ": " + text, severity);
}

void SetDebugOutputSeverity(LogSeverity severity) {
  LogState& state = State();
  ScopedMutexLock lock(&state.lock);
  state.debug_threshold.store(severity, std::memory_order_relaxed);
  UpdateMinSeverity(state);
}

LogSeverity DebugOutputSeverity() {
  return static_cast<LogSeverity>(State().debug_threshold.load(std::memory_order_relaxed));
}

void SetLogThreadIds(bool on) { State().thread_ids.store(on, std::memory_order_relaxed); }

void SetLogTimestamps(bool on) { State().timestamps.store(on, std::memory_order_relaxed); }

void SetLogToStderr(bool on) { State().log_to_stderr.store(on, std::memory_order_relaxed); }

void AddLogSink(LogLineSink* sink, LogSeverity threshold) {
  LogState& state = State();
  ScopedMutexLock lock(&state.lock);
  state.sinks.push_back({sink, threshold});
  UpdateMinSeverity(state);
}

void RemoveLogSink(LogLineSink* sink) {
  LogState& state = State();
  ScopedMutexLock lock(&state.lock);
  auto it = std::find_if(state.sinks.begin(), state.sinks.end(),
                         [sink](const SinkEntry& entry) { return entry.sink == sink; });
  if (it != state.sinks.end()) state.sinks.erase(it);
  UpdateMinSeverity(state);
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity, LogErrorContext err_ctx,
                       int err)
    : severity_(severity) {
  Init(file, line, err_ctx, err);
}

LogMessage::LogMessage(LogSeverity severity, const char* tag) : severity_(severity) {
  Init(nullptr, 0, ERRCTX_NONE, 0);
  if (!is_noop_ && tag != nullptr) tag_ = tag;
}

void LogMessage::Init(const char* file, int line, LogErrorContext err_ctx, int err) {
  LogState& state = State();
  if (severity_ < state.debug_threshold.load(std::memory_order_relaxed)) {
    ScopedMutexLock lock(&state.lock);
    if (state.sinks.empty()) {
      is_noop_ = true;
      return;
    }
  }
  if (state.timestamps.load(std::memory_order_relaxed)) {
    // The start time is taken first: on the first stamped line it is set now,
    // and reading the clock before it would give a negative elapsed time.
    const int64_t start = LogStartTime();
    const int64_t elapsed = ClockNowMillis() - start;
    char stamp[48];
    snprintf(stamp, sizeof(stamp), "[%03lld:%03lld] ", static_cast<long long>(elapsed / 1000),
             static_cast<long long>(elapsed % 1000));
    print_stream_ << stamp;
  }
  if (state.thread_ids.load(std::memory_order_relaxed)) {
    print_stream_ << "[" << ThreadKernelId() << "] ";
  }
  if (file != nullptr) {
    tag_ = BaseName(file);
    print_stream_ << "(line " << line << "): ";
  }
  if (err_ctx != ERRCTX_NONE) {
    char buffer[1024];
    StringBuilder text(buffer, sizeof(buffer));
    text.AppendFormat("[0x%08X]", static_cast<unsigned>(err));
    if (err_ctx == ERRCTX_ERRNO) {
      char reason[256];
      // GNU strerror_r: thread-safe, answers a pointer that may not be `reason`.
      text.AppendChar(' ').AppendText(strerror_r(err, reason, sizeof(reason)));
    }
    extra_ = text.str();
  }
}

LogMessage::~LogMessage() {
  if (is_noop_) return;
  if (!extra_.empty()) print_stream_ << " : " << extra_;
  print_stream_ << "\n";
  const std::string text = print_stream_.str();

  LogState& state = State();
  if (severity_ >= state.debug_threshold.load(std::memory_order_relaxed)) {
    OutputToDebug(text, severity_, tag_);
  }
  ScopedMutexLock lock(&state.lock);
  for (const SinkEntry& entry : state.sinks) {
    if (entry.threshold <= severity_) entry.sink->OnLogLine(text, severity_, tag_.c_str());
  }
}

namespace log_internal {

namespace {

// Appends the value of `kind` to `out`; false at the end of the list or for a
// kind that is not a value.
bool AppendValue(va_list* args, LogArgKind kind, std::ostream* out) {
  switch (kind) {
    case LogArgKind::kInt:
    case LogArgKind::kLong:
      *out << va_arg(*args, int);
      return true;
    case LogArgKind::kLongLong:
      *out << va_arg(*args, long long);
      return true;
    case LogArgKind::kUInt:
    case LogArgKind::kULong:
      *out << va_arg(*args, unsigned);
      return true;
    case LogArgKind::kULongLong:
      *out << va_arg(*args, unsigned long long);
      return true;
    case LogArgKind::kDouble:
      *out << va_arg(*args, double);
      return true;
    case LogArgKind::kLongDouble:
      *out << static_cast<double>(va_arg(*args, long double));
      return true;
    case LogArgKind::kCharP: {
      const char* text = va_arg(*args, const char*);
      *out << (text != nullptr ? text : "(null)");
      return true;
    }
    case LogArgKind::kStdString: {
      const std::string_view* text = va_arg(*args, const std::string_view*);
      if (text != nullptr) out->write(text->data(), static_cast<std::streamsize>(text->size()));
      return true;
    }
    case LogArgKind::kVoidP:
      *out << va_arg(*args, const void*);
      return true;
    default:
      return false;
  }
}

// Discards the value of `kind` (for a statement nobody sees).
bool SkipValue(va_list* args, LogArgKind kind) {
  switch (kind) {
    case LogArgKind::kInt:
    case LogArgKind::kLong:
    case LogArgKind::kUInt:
    case LogArgKind::kULong:
      va_arg(*args, int);
      return true;
    case LogArgKind::kLongLong:
    case LogArgKind::kULongLong:
      va_arg(*args, long long);
      return true;
    case LogArgKind::kDouble:
      va_arg(*args, double);
      return true;
    case LogArgKind::kLongDouble:
      va_arg(*args, long double);
      return true;
    case LogArgKind::kCharP:
    case LogArgKind::kStdString:
    case LogArgKind::kVoidP:
      va_arg(*args, const void*);
      return true;
    default:
      return false;
  }
}

}  // namespace

void LogStatement(const LogArgKind* kinds, ...) {
  va_list args;
  va_start(args, kinds);
  const char* file = nullptr;
  int line = 0;
  LogSeverity severity = LS_NONE;
  LogErrorContext err_ctx = ERRCTX_NONE;
  int err = 0;
  const char* tag = nullptr;
  switch (*kinds) {
    case LogArgKind::kMeta:
    case LogArgKind::kMetaWithErr: {
      file = va_arg(args, const char*);
      const uint32_t word = va_arg(args, uint32_t);
      line = static_cast<int>(word >> 3);
      severity = static_cast<LogSeverity>(word & 7u);
      if (*kinds == LogArgKind::kMetaWithErr) {
        err_ctx = static_cast<LogErrorContext>(va_arg(args, int));
        err = va_arg(args, int);
      }
      break;
    }
    case LogArgKind::kMetaWithTag:
      severity = static_cast<LogSeverity>(va_arg(args, int));
      tag = va_arg(args, const char*);
      break;
    default:
      va_end(args);
      return;
  }
  const bool with_file = *kinds != LogArgKind::kMetaWithTag;
  ++kinds;
  auto fill = [&](LogMessage& message) {
    if (message.IsBuilt()) {
      while (AppendValue(&args, *kinds, &message.stream())) ++kinds;
    } else {
      while (SkipValue(&args, *kinds)) ++kinds;
    }
  };
  if (with_file) {
    LogMessage message(file, line, severity, err_ctx, err);
    fill(message);
  } else {
    LogMessage message(severity, tag);
    fill(message);
  }
  va_end(args);
}

}  // namespace log_internal
}  // namespace rtc
