#ifndef TESTING_RUNTIME_LOG_LINES_H_
#define TESTING_RUNTIME_LOG_LINES_H_

// Collects the SDK's log lines while it lives, so that a test can count the
// lines of a level holding a text.
//
//   LogLines lines;
//   doSomething();
//   EXPECT_EQ(lines.count("[CS]: AP Client not started", commons::kLogError), 1);
//
// Link spdlog::spdlog.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sek_sdk/src/utils/log/logger.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

// Every SDK log line of the mask while it lives (from any thread).
class LogLines {
 public:
  explicit LogLines(uint32_t mask = 0xFFFF & ~commons::kLogApiTrace) {
    id_ = commons::addLogLineSubscriber(mask, [this](uint32_t level, std::string_view text) {
      notifier_.update([&] { lines_.push_back({level, std::string(text)}); });
    });
  }
  ~LogLines() { commons::removeLogLineSubscriber(id_); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // Lines holding `needle`, of `level` (0: any level).
  int count(const std::string& needle, uint32_t level = 0) const {
    auto lock = notifier_.lock();
    return countLocked(needle, level);
  }
  // Waits until a line holding `needle` of `level` has been logged, for a
  // line another thread writes after the event the test saw.
  bool waitFor(const std::string& needle, uint32_t level = 0) const {
    return notifier_.waitUntil([&] { return countLocked(needle, level) > 0; });
  }
  std::string all() const {
    auto lock = notifier_.lock();
    std::string text;
    for (const Line& line : lines_) text += line.text + "\n";
    return text;
  }
  void clear() {
    auto lock = notifier_.lock();
    lines_.clear();
  }

 private:
  struct Line {
    uint32_t level;
    std::string text;
  };
  int countLocked(const std::string& needle, uint32_t level) const {
    int n = 0;
    for (const Line& line : lines_) {
      if ((level == 0 || line.level == level) && line.text.find(needle) != std::string::npos) ++n;
    }
    return n;
  }
  LogCapture capture_;  // an open logger for the subscriber
  int64_t id_ = -1;
  mutable Notifier notifier_;  // guards lines_
  std::vector<Line> lines_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RUNTIME_LOG_LINES_H_
