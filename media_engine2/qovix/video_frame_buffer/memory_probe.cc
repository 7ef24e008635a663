#include "media_engine2/qovix/video_frame_buffer/memory_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "media_engine2/webrtc/rtc_base/no_destructor.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {

namespace {
constexpr int64_t kCacheMs = 2000;
constexpr size_t kMeminfoBufferSize = 8192;
}  // namespace

int64_t GetTotalPhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<int64_t>(pages) * page_size;
}

int64_t ParseMemAvailable(const char* text) {
  const char* line = text;
  while (*line != '\0') {
    const char* end = strchr(line, '\n');
    const size_t length = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
    const char* colon = static_cast<const char*>(memchr(line, ':', length));
    if (colon == nullptr) break;
    const char* value = colon + 1;
    const char* line_end = line + length;
    while (value < line_end && (*value == ' ' || *value == '\t')) ++value;
    const char* value_end = value;
    while (value_end < line_end && *value_end != ' ' && *value_end != '\t') ++value_end;
    if (value_end == value) break;
    if (colon - line >= 12 && strncmp(line, "MemAvailable", 12) == 0) {
      const std::string number(value, value_end);
      return atoll(number.c_str()) * 1024;
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  return 0;
}

int64_t AvailableMemoryReader::Read() {
  const int64_t now = rtc::ClockNowMillis();
  const int64_t cached = cached_value_.load();
  if (cached != 0 && now < cached_time_ms_.load() + kCacheMs) return cached;
  cached_time_ms_.store(now);

  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return GetTotalPhysicalMemory();
  reads_.fetch_add(1);
  char buffer[kMeminfoBufferSize];
  size_t used = 0;
  while (used < sizeof(buffer) - 1) {
    const ssize_t n = read(fd, buffer + used, sizeof(buffer) - 1 - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  buffer[used] = '\0';

  int64_t result = ParseMemAvailable(buffer);
  if (result == 0) result = GetTotalPhysicalMemory();
  cached_value_.store(result);
  return result;
}

int64_t GetAvailableMemory() {
  static rtc::NoDestructor<AvailableMemoryReader> reader("/proc/meminfo");
  return reader.get()->Read();
}

}  // namespace webrtc
