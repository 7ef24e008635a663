#include "sek_sdk/src/utils/system/system_info.h"

#include <errno.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace qovix {
namespace commons {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Reads an unsigned decimal number of at most 9 digits at `text[*pos]`.
bool readNumber(std::string_view text, size_t* pos, int* out) {
  size_t i = *pos;
  int value = 0;
  int digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (++digits > 9) return false;
    value = value * 10 + (text[i] - '0');
    ++i;
  }
  if (digits == 0) return false;
  *pos = i;
  *out = value;
  return true;
}

}  // namespace

uint64_t cycleCount() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#elif defined(__aarch64__)
  uint64_t value;
  asm volatile("mrs %0, cntvct_el0" : "=r"(value));
  return value;
#else
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
#endif
}

uint64_t threadCpuTimeMs() {
  rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  uint64_t sec =
      static_cast<uint64_t>(usage.ru_utime.tv_sec) + static_cast<uint64_t>(usage.ru_stime.tv_sec);
  uint64_t usec =
      static_cast<uint64_t>(usage.ru_utime.tv_usec) + static_cast<uint64_t>(usage.ru_stime.tv_usec);
  return sec * 1000u + usec / 1000u;
}

int lastErrno() { return errno; }

const char* errnoText(int code) {
  // strerror() may share one buffer between threads; this one is per thread.
  thread_local char buffer[128];
  return strerror_r(code, buffer, sizeof(buffer));
}

int cpuCount() { return internal::countCpuFolders(internal::kSysCpuRoot); }

int onlineCpuCount() {
  return internal::readCpuRangeFile(std::string(internal::kSysCpuRoot) + "/online");
}

int offlineCpuCount() {
  return internal::readCpuRangeFile(std::string(internal::kSysCpuRoot) + "/offline");
}

int cpuCurrentFrequency(int core) {
  return internal::readCpuFrequency(internal::kSysCpuRoot, core, "scaling_cur_freq");
}

int cpuMaxFrequency(int core) {
  return internal::readCpuFrequency(internal::kSysCpuRoot, core, "cpuinfo_max_freq");
}

int cpuMinFrequency(int core) {
  return internal::readCpuFrequency(internal::kSysCpuRoot, core, "cpuinfo_min_freq");
}

uint64_t unavailableByteCounter() { return 0; }

int unavailableDeviceLevel() { return 255; }

namespace internal {

std::optional<std::string> readTextFile(const std::string& path, size_t maxBytes) {
  File file(fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  // Files under /proc and /sys report no size: read until the end.
  std::string text;
  char chunk[1024];
  while (text.size() < maxBytes) {
    size_t want = std::min(sizeof(chunk), maxBytes - text.size());
    size_t got = fread(chunk, 1, want, file.get());
    text.append(chunk, got);
    if (got < want) break;
  }
  return text;
}

int countCpuFolders(const std::string& root) {
  int count = 0;
  for (;;) {
    std::string path = root + "/cpu" + std::to_string(count);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return count;
    ++count;
  }
}

int cpuRangeCount(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n')) ++pos;
  int first = 0;
  if (!readNumber(text, &pos, &first)) return 0;
  if (pos >= text.size() || text[pos] != '-') return 1;
  ++pos;
  int last = 0;
  if (!readNumber(text, &pos, &last)) return 1;
  // A reversed range is no list the kernel writes; count nothing.
  return last >= first ? last - first + 1 : 0;
}

int readCpuRangeFile(const std::string& path) {
  std::optional<std::string> text = readTextFile(path, 4096);
  if (!text) return kUnreadableFile;
  return cpuRangeCount(*text);
}

int readCpuFrequency(const std::string& root, int core, const char* file) {
  std::string path = root + "/cpu" + std::to_string(core) + "/cpufreq/" + file;
  std::optional<std::string> text = readTextFile(path, 64);
  if (!text) return kUnreadableFile;
  size_t pos = text->find_first_not_of(" \t\n");
  if (pos == std::string::npos) return 0;
  long long value = 0;
  const char* end = text->data() + text->size();
  if (std::from_chars(text->data() + pos, end, value).ec != std::errc()) return 0;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace internal

}  // namespace commons
}  // namespace qovix
