#include "sek_sdk/src/utils/log/line_formatter.h"

#include <spdlog/details/fmt_helper.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace qovix {
namespace commons {

void LogLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  auto since_epoch = msg.time.time_since_epoch();
  auto second = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  if (second != second_ || prefix_length_ == 0) {
    std::tm tm = spdlog::details::os::localtime(static_cast<std::time_t>(second.count()));
    int length =
        std::snprintf(prefix_, sizeof(prefix_), "[%02d/%02d/%02d %02d:%02d:%02d:", tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
    prefix_length_ = length > 0 && static_cast<size_t>(length) < sizeof(prefix_) ? length : 0;
    second_ = second;
  }
  dest.append(prefix_, prefix_ + prefix_length_);
  auto millis = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - second).count());
  spdlog::details::fmt_helper::pad3(millis, dest);
  dest.push_back(']');
  dest.push_back('[');
  spdlog::details::fmt_helper::append_int(msg.thread_id, dest);
  dest.push_back(']');
  dest.push_back('[');
  const char* level = spdlog::level::to_short_c_str(msg.level);
  dest.append(level, level + std::strlen(level));
  dest.push_back(']');
  dest.push_back(':');
  dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
  const char* eol = spdlog::details::os::default_eol;
  dest.append(eol, eol + std::strlen(eol));
}

std::unique_ptr<spdlog::formatter> LogLineFormatter::clone() const {
  return std::make_unique<LogLineFormatter>();
}

}  // namespace commons
}  // namespace qovix
