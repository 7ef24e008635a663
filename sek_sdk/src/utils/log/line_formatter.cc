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
  auto millis = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - second).count());
  // Everything before the text is gathered here and appended at once: each
  // append to the buffer checks its room, and there would be a dozen.
  char head[sizeof(prefix_) + 48];
  size_t n = prefix_length_;
  std::memcpy(head, prefix_, n);
  if (millis < 1000) {
    head[n++] = static_cast<char>('0' + millis / 100);
    head[n++] = static_cast<char>('0' + millis / 10 % 10);
    head[n++] = static_cast<char>('0' + millis % 10);
  } else {
    // Only a time before 1970 gets here; written as the pattern writes it.
    dest.append(head, head + n);
    n = 0;
    spdlog::details::fmt_helper::pad3(millis, dest);
  }
  head[n++] = ']';
  head[n++] = '[';
  char digits[24];
  char* const digits_end = digits + sizeof(digits);
  char* first = digits_end;
  size_t thread_id = msg.thread_id;
  do {
    *--first = static_cast<char>('0' + thread_id % 10);
    thread_id /= 10;
  } while (thread_id != 0);
  std::memcpy(head + n, first, static_cast<size_t>(digits_end - first));
  n += static_cast<size_t>(digits_end - first);
  head[n++] = ']';
  head[n++] = '[';
  const char* level = spdlog::level::to_short_c_str(msg.level);
  const size_t level_length = std::strlen(level);
  if (level_length <= 8) {
    for (size_t i = 0; i < level_length; ++i) head[n++] = level[i];
  } else {
    dest.append(head, head + n);
    n = 0;
    dest.append(level, level + level_length);
  }
  head[n++] = ']';
  head[n++] = ':';
  dest.append(head, head + n);
  dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
  const char* eol = spdlog::details::os::default_eol;
  dest.append(eol, eol + std::strlen(eol));
}

std::unique_ptr<spdlog::formatter> LogLineFormatter::clone() const {
  return std::make_unique<LogLineFormatter>();
}

}  // namespace commons
}  // namespace qovix
