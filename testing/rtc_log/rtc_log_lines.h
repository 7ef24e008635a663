#ifndef TESTING_RTC_LOG_RTC_LOG_LINES_H_
#define TESTING_RTC_LOG_RTC_LOG_LINES_H_

// Keeps the media engine's log lines of a severity and above while it lives
// (from any thread), so that a test can look for the lines it expects.

#include <mutex>
#include <string>
#include <vector>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace qovix {
namespace testing {

class RtcLogLines : public ::rtc::LogLineSink {
 public:
  explicit RtcLogLines(::rtc::LogSeverity threshold = ::rtc::LS_VERBOSE) {
    ::rtc::AddLogSink(this, threshold);
  }
  ~RtcLogLines() override { ::rtc::RemoveLogSink(this); }
  RtcLogLines(const RtcLogLines&) = delete;
  RtcLogLines& operator=(const RtcLogLines&) = delete;

  using ::rtc::LogLineSink::OnLogLine;
  void OnLogLine(const std::string& text, ::rtc::LogSeverity severity) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({text, severity});
  }

  // Lines containing `needle`, of `severity` or any severity (LS_NONE).
  int count(const std::string& needle, ::rtc::LogSeverity severity = ::rtc::LS_NONE) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Line& line : lines_) {
      if ((severity == ::rtc::LS_NONE || line.severity == severity) &&
          line.text.find(needle) != std::string::npos) {
        ++n;
      }
    }
    return n;
  }
  bool contains(const std::string& needle, ::rtc::LogSeverity severity = ::rtc::LS_NONE) const {
    return count(needle, severity) > 0;
  }
  // The texts, oldest first.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const Line& line : lines_) texts.push_back(line.text);
    return texts;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  struct Line {
    std::string text;
    ::rtc::LogSeverity severity;
  };
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RTC_LOG_RTC_LOG_LINES_H_
