#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"

#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace rtc {

bool LogRateLimit::AdmitAt(int64_t now_ms, int* suppressed) {
  std::lock_guard<std::mutex> lock(mutex_);
  *suppressed = 0;
  if (!window_open_ || now_ms - window_start_ms_ >= kWindowMs) {
    window_open_ = true;
    window_start_ms_ = now_ms;
    lines_in_window_ = 0;
    *suppressed = suppressed_;
    suppressed_ = 0;
  }
  if (lines_in_window_ >= kMaxLinesPerWindow) {
    ++suppressed_;
    return false;
  }
  ++lines_in_window_;
  return true;
}

bool LogRateLimit::Admit(const char* file, int line, LogSeverity severity) {
  int suppressed = 0;
  const bool admitted = AdmitAt(ClockNowMillis(), &suppressed);
  if (suppressed > 0) {
    RTC_LOG_FILE_LINE(severity, file, line) << suppressed << " similar lines suppressed";
  }
  return admitted;
}

}  // namespace rtc
