#ifndef SEK_SDK_SRC_UTILS_LOG_LINE_FORMATTER_H_
#define SEK_SDK_SRC_UTILS_LOG_LINE_FORMATTER_H_

// The log files' line layout, "[12/31/25 23:59:58:042][4711][I]:text", in
// local time: the same bytes as spdlog's pattern "[%D %H:%M:%S:%e][%t][%L]:%v",
// built with a few appends and the date and time text kept for the whole
// second, because formatting is most of the logging thread's work per line.
// Used on spdlog's logging thread, under the file sink's lock.

#include <spdlog/formatter.h>

#include <chrono>
#include <memory>

namespace qovix {
namespace commons {

class LogLineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  std::chrono::seconds second_{-1};
  // "[MM/DD/YY HH:MM:SS:" of second_.
  char prefix_[32] = {};
  size_t prefix_length_ = 0;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_LOG_LINE_FORMATTER_H_
