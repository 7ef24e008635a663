#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_LOGGING_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_LOGGING_H_

// The media engine's log. A statement names a severity and streams values:
//
//   RTC_LOG(LS_WARNING) << "Failed to queue task.";
//   RTC_LOG_ERRNO(LS_ERROR) << "open failed: " << path;
//
// A statement below the overall threshold costs one comparison and evaluates
// none of its values. A built line reads "(line N): values" and is tagged with
// the source file's base name; it goes to every registered sink whose
// threshold it reaches and, at or above the debug-output threshold, to the
// Android log (in chunks of at most 964 bytes) and to standard error.

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace rtc {

enum LogSeverity : int {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_WARNING = 3,
  LS_ERROR = 4,
  LS_NONE = 5,  // threshold value only
};

enum LogErrorContext : int {
  ERRCTX_NONE = 0,
  ERRCTX_ERRNO = 1,  // the code is an errno value; its text is appended
};

// Receives built lines.
// Thread: the emitting thread calls it, with the logging lock held: a sink
// must not add or remove sinks, nor wait for a thread that may log.
class LogLineSink {
 public:
  virtual ~LogLineSink() = default;
  // By default passes on `tag` + ": " + `text`.
  virtual void OnLogLine(const std::string& text, LogSeverity severity, const char* tag);
  virtual void OnLogLine(const std::string& text, LogSeverity severity) = 0;
};

// Sets the threshold of the direct Android output (initially LS_NONE).
void SetDebugOutputSeverity(LogSeverity severity);
LogSeverity DebugOutputSeverity();
void SetLogThreadIds(bool on);
void SetLogTimestamps(bool on);
// Whether direct output is also copied to standard error (initially true).
void SetLogToStderr(bool on);
// Registers `sink` for lines of `threshold` and above.
void AddLogSink(LogLineSink* sink, LogSeverity threshold);
// Removes the first registration of `sink`.
void RemoveLogSink(LogLineSink* sink);

namespace log_internal {
extern std::atomic<int> g_min_severity;
}  // namespace log_internal

// Whether a statement of `severity` is built at all.
inline bool LogIsOnAt(LogSeverity severity) {
  return severity >= log_internal::g_min_severity.load(std::memory_order_relaxed);
}
inline bool LogIsOnInfo() { return LogIsOnAt(LS_INFO); }
inline bool LogIsOnWarning() { return LogIsOnAt(LS_WARNING); }
inline bool LogIsOnError() { return LogIsOnAt(LS_ERROR); }

// One line under construction; emitted when destroyed.
class LogMessage {
 public:
  LogMessage(const char* file, int line, LogSeverity severity,
             LogErrorContext err_ctx = ERRCTX_NONE, int err = 0);
  // A statement without source file; a null tag keeps "libjingle".
  LogMessage(LogSeverity severity, const char* tag);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  // False for a statement nobody would see: nothing is built or emitted.
  bool IsBuilt() const { return !is_noop_; }
  std::ostream& stream() { return print_stream_; }

  static bool LoggableVerbose() { return LogIsOnAt(LS_VERBOSE); }

 private:
  void Init(const char* file, int line, LogErrorContext err_ctx, int err);

  LogSeverity severity_;
  std::string tag_ = "libjingle";
  std::ostringstream print_stream_;
  std::string extra_;
  bool is_noop_ = false;
};

namespace log_internal {

// Kinds of the values passed through LogStatement's variable argument list.
enum class LogArgKind : int8_t {
  kEnd = 0,
  kInt = 1,
  kLong = 2,  // signed 32-bit, as kInt
  kLongLong = 3,
  kUInt = 4,
  kULong = 5,  // unsigned 32-bit, as kUInt
  kULongLong = 6,
  kDouble = 7,
  kLongDouble = 8,
  kCharP = 9,
  kStdString = 10,  // const std::string_view*
  kVoidP = 11,
  kMeta = 12,         // file, (line << 3 | severity)
  kMetaWithErr = 13,  // file, (line << 3 | severity), error context, error code
  kMetaWithTag = 14,  // severity, tag
};

// Builds and emits one line. The first kind must be a metadata kind;
// otherwise nothing happens.
void LogStatement(const LogArgKind* kinds, ...);

template <LogArgKind K, typename V>
struct Val {
  static constexpr LogArgKind kKind = K;
  V value;
  V Value() const { return value; }
};

struct TextVal {
  static constexpr LogArgKind kKind = LogArgKind::kStdString;
  std::string_view text;
  const std::string_view* Value() const { return &text; }
};

struct CharVal {
  static constexpr LogArgKind kKind = LogArgKind::kStdString;
  explicit CharVal(char c) : ch(c), text(&ch, 1) {}
  CharVal(const CharVal& other) : ch(other.ch), text(&ch, 1) {}
  CharVal& operator=(const CharVal&) = delete;
  char ch;
  std::string_view text;
  const std::string_view* Value() const { return &text; }
};

struct Meta {
  static constexpr LogArgKind kKind = LogArgKind::kMeta;
  const char* file;
  uint32_t line_and_severity;
};
struct MetaWithErr {
  static constexpr LogArgKind kKind = LogArgKind::kMetaWithErr;
  const char* file;
  uint32_t line_and_severity;
  int err_ctx;
  int err;
};
struct MetaWithTag {
  static constexpr LogArgKind kKind = LogArgKind::kMetaWithTag;
  int severity;
  const char* tag;
};

inline uint32_t LineAndSeverity(int line, LogSeverity severity) {
  return static_cast<uint32_t>(line) << 3 | (static_cast<uint32_t>(severity) & 7u);
}

inline Val<LogArgKind::kInt, int> MakeVal(bool x) { return {x}; }
inline CharVal MakeVal(char x) { return CharVal(x); }
inline Val<LogArgKind::kInt, int> MakeVal(signed char x) { return {x}; }
inline Val<LogArgKind::kInt, int> MakeVal(short x) { return {x}; }
inline Val<LogArgKind::kInt, int> MakeVal(int x) { return {x}; }
inline Val<LogArgKind::kLongLong, long long> MakeVal(long x) { return {x}; }
inline Val<LogArgKind::kLongLong, long long> MakeVal(long long x) { return {x}; }
inline Val<LogArgKind::kUInt, unsigned> MakeVal(unsigned char x) { return {x}; }
inline Val<LogArgKind::kUInt, unsigned> MakeVal(unsigned short x) { return {x}; }
inline Val<LogArgKind::kUInt, unsigned> MakeVal(unsigned x) { return {x}; }
inline Val<LogArgKind::kULongLong, unsigned long long> MakeVal(unsigned long x) { return {x}; }
inline Val<LogArgKind::kULongLong, unsigned long long> MakeVal(unsigned long long x) { return {x}; }
inline Val<LogArgKind::kDouble, double> MakeVal(float x) { return {x}; }
inline Val<LogArgKind::kDouble, double> MakeVal(double x) { return {x}; }
inline Val<LogArgKind::kLongDouble, long double> MakeVal(long double x) { return {x}; }
inline Val<LogArgKind::kCharP, const char*> MakeVal(const char* x) { return {x}; }
inline Val<LogArgKind::kCharP, const char*> MakeVal(char* x) { return {x}; }
inline TextVal MakeVal(const std::string& x) { return {x}; }
inline TextVal MakeVal(std::string_view x) { return {x}; }
inline Val<LogArgKind::kVoidP, const void*> MakeVal(std::nullptr_t) { return {nullptr}; }
template <typename T>
inline Val<LogArgKind::kVoidP, const void*> MakeVal(const T* x) {
  return {static_cast<const void*>(x)};
}
template <typename T>
inline Val<LogArgKind::kVoidP, const void*> MakeVal(T* x) {
  return {static_cast<const void*>(x)};
}
template <typename T, typename std::enable_if<std::is_enum<T>::value>::type* = nullptr>
inline auto MakeVal(T x) {
  return MakeVal(static_cast<std::underlying_type_t<T>>(x));
}
inline const Meta& MakeVal(const Meta& x) { return x; }
inline const MetaWithErr& MakeVal(const MetaWithErr& x) { return x; }
inline const MetaWithTag& MakeVal(const MetaWithTag& x) { return x; }

template <typename... Vals>
class LogStreamer;

// Passes the values of the metadata records field by field.
template <typename V>
auto Expand(const V& v) {
  return std::make_tuple(v.Value());
}
inline auto Expand(const Meta& m) { return std::make_tuple(m.file, m.line_and_severity); }
inline auto Expand(const MetaWithErr& m) {
  return std::make_tuple(m.file, m.line_and_severity, m.err_ctx, m.err);
}
inline auto Expand(const MetaWithTag& m) { return std::make_tuple(m.severity, m.tag); }

template <typename... Vals>
class LogStreamer {
 public:
  LogStreamer() = default;
  explicit LogStreamer(std::tuple<Vals...> vals) : vals_(std::move(vals)) {}

  template <typename U>
  auto operator<<(const U& value) const {
    auto val = MakeVal(value);
    using V = std::decay_t<decltype(val)>;
    return LogStreamer<Vals..., V>(std::tuple_cat(vals_, std::make_tuple(V(val))));
  }

  void Emit() const {
    static constexpr LogArgKind kKinds[] = {Vals::kKind..., LogArgKind::kEnd};
    std::apply([](const auto&... args) { LogStatement(kKinds, args...); },
               std::apply([](const auto&... v) { return std::tuple_cat(Expand(v)...); }, vals_));
  }

 private:
  std::tuple<Vals...> vals_;
};

class LogCall {
 public:
  template <typename... Vals>
  void operator&(const LogStreamer<Vals...>& streamer) const {
    streamer.Emit();
  }
};

}  // namespace log_internal
}  // namespace rtc

#define RTC_LOG_FILE_LINE(severity, file, line)                               \
  !::rtc::LogIsOnAt(severity)                                                 \
      ? static_cast<void>(0)                                                  \
      : ::rtc::log_internal::LogCall() & ::rtc::log_internal::LogStreamer<>() \
                                             << ::rtc::log_internal::Meta {   \
    file, ::rtc::log_internal::LineAndSeverity(line, severity)                \
  }

// Severity as a constant name (LS_INFO) or, for RTC_LOG_V, a value.
#define RTC_LOG(sev) RTC_LOG_FILE_LINE(::rtc::sev, __FILE__, __LINE__)
#define RTC_LOG_V(severity) RTC_LOG_FILE_LINE(severity, __FILE__, __LINE__)

#define RTC_LOG_E(sev, ctx, err)                                                            \
  !::rtc::LogIsOnAt(::rtc::sev)                                                             \
      ? static_cast<void>(0)                                                                \
      : ::rtc::log_internal::LogCall() & ::rtc::log_internal::LogStreamer<>()               \
                                             << ::rtc::log_internal::MetaWithErr {          \
    __FILE__, ::rtc::log_internal::LineAndSeverity(__LINE__, ::rtc::sev), ::rtc::ctx, (err) \
  }

#define RTC_LOG_ERRNO_EX(sev, err) RTC_LOG_E(sev, ERRCTX_ERRNO, err)
#define RTC_LOG_ERRNO(sev) RTC_LOG_ERRNO_EX(sev, errno)

// A statement without file and line, tagged `tag` (null keeps "libjingle").
#define RTC_LOG_TAG(sev, tag)                                                      \
  !::rtc::LogIsOnAt(::rtc::sev)                                                    \
      ? static_cast<void>(0)                                                       \
      : ::rtc::log_internal::LogCall() & ::rtc::log_internal::LogStreamer<>()      \
                                             << ::rtc::log_internal::MetaWithTag { \
    ::rtc::sev, (tag)                                                              \
  }

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_LOGGING_H_
