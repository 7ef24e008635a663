#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TRANSPORT_LOG_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TRANSPORT_LOG_H_

// The one log entry of the universal transport. Every line of the transport
// (value types, streams, connections, send algorithms, security) goes through
// TransportLogf into the SDK logger, with no tag, prefix or line end of its
// own. Consistency checks are log lines too: a failed check writes
// "Check failed: <condition>" at the fatal level and the code goes on with
// its own handling; nothing in the transport stops the process.
//
//   ZORVAT_LOG(kTransportLogInfo) << "set default ack delay: " << ms << "ms";
//   ZORVAT_CHECK_EQ(key.size(), key_size_);   // "Check failed: (key.size()) == (key_size_)"
//   ZORVAT_CHECK(!have_preliminary_key_);    // "Check failed: !have_preliminary_key_"
//   ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal) << "refused a packet";
//
// A site composes nothing unless its level passes the logger's filter.
// Lines that a peer can trigger at will (one per received packet) use
// ZORVAT_LOG_RATE_LIMITED: each such site writes at most ten lines a second,
// and the next line it lets through is preceded by "<n> similar lines
// suppressed".
// Thread: any may log.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace qovix {
namespace zorvat {

// The four levels the transport writes at (the logger's level bits).
enum TransportLogLevel : int32_t {
  kTransportLogInfo = 0x0001,
  kTransportLogWarning = 0x0002,
  // Check lines and misuse of an interface.
  kTransportLogFatal = 0x0008,
  kTransportLogDebug = 0x0800,
};

// Formats into a 255-byte buffer (longer text is cut at 254 characters) and
// hands the result to the process logger as finished text. Nothing happens
// when the level does not pass, no logger is installed or it is not open.
void TransportLogf(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The process-wide switch of ordinary transport lines; on for the life of
// the process. Check lines do not consult it.
bool IsTransportCheckLogEnabled();

// Whether a line at `level` passes the SDK logger's filter.
bool TransportShouldLog(int32_t level);

namespace internal {
// The SDK logger's filter word, what TransportShouldLog compares against.
extern const std::atomic<int64_t>* const kTransportLogFilter;
}  // namespace internal

// The logger's filter word as it stands: every answer of TransportShouldLog
// (and IsTransportCheckLogEnabled) stays while it does, so a packet path may
// keep its answers until it changes. One relaxed load, no call.
inline int64_t TransportLogFilter() {
  return internal::kTransportLogFilter->load(std::memory_order_relaxed);
}

// Builds the text of one line: texts as they are, integers in decimal,
// floating-point numbers as a default-formatted stream writes them.
class TransportLogStream {
 public:
  TransportLogStream& operator<<(const char* text);
  TransportLogStream& operator<<(std::string_view text);
  TransportLogStream& operator<<(const std::string& text) {
    return *this << std::string_view(text);
  }
  TransportLogStream& operator<<(char c);
  TransportLogStream& operator<<(bool value);
  TransportLogStream& operator<<(int value) { return AppendSigned(value); }
  TransportLogStream& operator<<(long value) { return AppendSigned(value); }
  TransportLogStream& operator<<(long long value) { return AppendSigned(value); }
  TransportLogStream& operator<<(unsigned value) { return AppendUnsigned(value); }
  TransportLogStream& operator<<(unsigned long value) { return AppendUnsigned(value); }
  TransportLogStream& operator<<(unsigned long long value) { return AppendUnsigned(value); }
  TransportLogStream& operator<<(double value);
  // An address in hex. Without it a pointer would stream as a truth value.
  TransportLogStream& operator<<(const void* pointer);

  const std::string& str() const { return text_; }

 private:
  TransportLogStream& AppendSigned(long long value);
  TransportLogStream& AppendUnsigned(unsigned long long value);

  std::string text_;
};

namespace internal {

// One line being composed; written through TransportLogf when the statement
// ends.
class TransportLogLine {
 public:
  TransportLogLine(int32_t level, const char* head);
  explicit TransportLogLine(int32_t level) : TransportLogLine(level, nullptr) {}
  ~TransportLogLine();
  TransportLogLine(const TransportLogLine&) = delete;
  TransportLogLine& operator=(const TransportLogLine&) = delete;

  TransportLogStream& stream() { return stream_; }

 private:
  int32_t level_;
  TransportLogStream stream_;
};

// Turns the streamed expression into void so that both arms of the macros'
// conditional agree.
struct TransportLogVoidify {
  void operator&(TransportLogStream&) {}
};

// The budget of one rate-limited site: at most kMaxLinesPerWindow lines in
// a window of kWindowMs.
// Thread: any; lock-free (atomics), since its sites sit on packet paths.
class TransportLogGate {
 public:
  static constexpr int kMaxLinesPerWindow = 10;
  static constexpr int64_t kWindowMs = 1000;

  // Whether the site writes its line now (monotonic clock). When lines were
  // held back before, first writes "<n> similar lines suppressed" at `level`.
  bool Admit(int32_t level);

  // The decision alone at `now_ms`: whether a line may be written, and in
  // `*suppressed` how many held-back lines are to be reported now (0: none).
  bool AdmitAt(int64_t now_ms, int* suppressed);

 private:
  // The current window: its start in ms plus one in the upper 56 bits (0:
  // no window yet), the lines it let through in the lower 8.
  std::atomic<uint64_t> window_{0};
  // Lines held back since the current window opened.
  std::atomic<int> suppressed_{0};
};

}  // namespace internal
}  // namespace zorvat
}  // namespace qovix

// An ordinary line: written when the check-log switch is on and the level
// passes.
#define ZORVAT_LOG(level)                                                                        \
  !(::qovix::zorvat::IsTransportCheckLogEnabled() && ::qovix::zorvat::TransportShouldLog(level)) \
      ? static_cast<void>(0)                                                                     \
      : ::qovix::zorvat::internal::TransportLogVoidify() &                                       \
            ::qovix::zorvat::internal::TransportLogLine(level).stream()

// An ordinary line of a site a peer can trigger at will (see above).
#define ZORVAT_LOG_RATE_LIMITED(level)                                                             \
  !(::qovix::zorvat::IsTransportCheckLogEnabled() && ::qovix::zorvat::TransportShouldLog(level) && \
    ([]() -> ::qovix::zorvat::internal::TransportLogGate& {                                        \
      static ::qovix::zorvat::internal::TransportLogGate zorvat_log_gate;                          \
      return zorvat_log_gate;                                                                      \
    }())                                                                                           \
        .Admit(level))                                                                             \
      ? static_cast<void>(0)                                                                       \
      : ::qovix::zorvat::internal::TransportLogVoidify() &                                         \
            ::qovix::zorvat::internal::TransportLogLine(level).stream()

// A check: nothing when `condition` holds; otherwise "Check failed: " and the
// condition's text, then whatever is streamed, at the fatal level. The code
// after the check always runs.
#define ZORVAT_CHECK(condition)                                                              \
  ((condition) || !::qovix::zorvat::TransportShouldLog(::qovix::zorvat::kTransportLogFatal)) \
      ? static_cast<void>(0)                                                                 \
      : ::qovix::zorvat::internal::TransportLogVoidify() &                                   \
            ::qovix::zorvat::internal::TransportLogLine(::qovix::zorvat::kTransportLogFatal, \
                                                        "Check failed: " #condition)         \
                .stream()

// A comparison check: "Check failed: (a) op (b)".
#define ZORVAT_CHECK_OP(a, op, b)                                                                  \
  (((a)op(b)) || !::qovix::zorvat::TransportShouldLog(::qovix::zorvat::kTransportLogFatal))        \
      ? static_cast<void>(0)                                                                       \
      : ::qovix::zorvat::internal::TransportLogVoidify() &                                         \
            ::qovix::zorvat::internal::TransportLogLine(::qovix::zorvat::kTransportLogFatal,       \
                                                        "Check failed: (" #a ") " #op " (" #b ")") \
                .stream()

#define ZORVAT_CHECK_EQ(a, b) ZORVAT_CHECK_OP(a, ==, b)
#define ZORVAT_CHECK_NE(a, b) ZORVAT_CHECK_OP(a, !=, b)
#define ZORVAT_CHECK_LT(a, b) ZORVAT_CHECK_OP(a, <, b)
#define ZORVAT_CHECK_LE(a, b) ZORVAT_CHECK_OP(a, <=, b)
#define ZORVAT_CHECK_GT(a, b) ZORVAT_CHECK_OP(a, >, b)
#define ZORVAT_CHECK_GE(a, b) ZORVAT_CHECK_OP(a, >=, b)

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TRANSPORT_LOG_H_
