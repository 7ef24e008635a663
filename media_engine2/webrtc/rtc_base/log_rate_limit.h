#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_LOG_RATE_LIMIT_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_LOG_RATE_LIMIT_H_

// Log statements that a peer can trigger at packet rate (refusals of received
// packets) write at most ten lines a second each; the lines held back are
// counted, and the next line let through is preceded by one line with that
// count:
//
//   RTC_LOG_RATE_LIMITED(LS_WARNING) << "Oversized rtp header extension.";
//
// Each statement (each place in the source) has its own budget.

#include <cstdint>
#include <mutex>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace rtc {

// The budget of one statement.
// Thread: any.
class LogRateLimit {
 public:
  static constexpr int kMaxLinesPerWindow = 10;
  static constexpr int64_t kWindowMs = 1000;

  // Whether the statement at `file`:`line` writes its line now (monotonic
  // clock). When lines were held back before, first writes the line
  // "<count> similar lines suppressed" for the same place and severity.
  bool Admit(const char* file, int line, LogSeverity severity);

  // The decision alone, at `now_ms`: answers whether a line may be written
  // and sets `*suppressed` to the number of lines held back that should be
  // reported now (0 when none).
  bool AdmitAt(int64_t now_ms, int* suppressed);

 private:
  std::mutex mutex_;
  bool window_open_ = false;
  int64_t window_start_ms_ = 0;
  int lines_in_window_ = 0;
  int suppressed_ = 0;
};

}  // namespace rtc

// As RTC_LOG, with the budget above.
#define RTC_LOG_RATE_LIMITED(sev)                                                    \
  !(::rtc::LogIsOnAt(::rtc::sev) && ([]() -> ::rtc::LogRateLimit& {                  \
                                      static ::rtc::LogRateLimit rtc_log_rate_limit; \
                                      return rtc_log_rate_limit;                     \
                                    }())                                             \
                                        .Admit(__FILE__, __LINE__, ::rtc::sev))      \
      ? static_cast<void>(0)                                                         \
      : ::rtc::log_internal::LogCall() & ::rtc::log_internal::LogStreamer<>()        \
                                             << ::rtc::log_internal::Meta {          \
    __FILE__, ::rtc::log_internal::LineAndSeverity(__LINE__, ::rtc::sev)             \
  }

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_LOG_RATE_LIMIT_H_
