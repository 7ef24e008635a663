#include "sek_sdk/src/utils/system/cpu_usage.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <vector>

#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/system/system_info.h"

namespace qovix {
namespace commons {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits `text` at blanks (spaces, tabs, newlines) into at most `limit` words.
std::vector<std::string_view> words(std::string_view text, size_t limit) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (out.size() < limit) {
    pos = text.find_first_not_of(" \t\n", pos);
    if (pos == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t\n", pos);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

bool toU64(std::string_view word, uint64_t* out) {
  auto result = std::from_chars(word.data(), word.data() + word.size(), *out);
  return result.ec == std::errc() && result.ptr == word.data() + word.size();
}

uint32_t hundredthsOfPercent(uint64_t part, uint64_t whole) {
  double value = static_cast<double>(part) * 10000.0 / static_cast<double>(whole);
  return static_cast<uint32_t>(std::min(value, 4294967295.0));
}

bool processCpuTimeMs(uint64_t* out) {
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return false;
  uint64_t sec =
      static_cast<uint64_t>(usage.ru_utime.tv_sec) + static_cast<uint64_t>(usage.ru_stime.tv_sec);
  uint64_t usec =
      static_cast<uint64_t>(usage.ru_utime.tv_usec) + static_cast<uint64_t>(usage.ru_stime.tv_usec);
  *out = sec * 1000u + usec / 1000u;
  return true;
}

// The process-wide meters are plain statics: they need no destructor, stay
// usable while the process exits, and leave nothing behind when the library
// is unloaded.
static_assert(std::is_trivially_destructible<internal::CpuSampler>::value, "");
static_assert(std::is_trivially_destructible<internal::ProcessCpuMeter>::value, "");
static_assert(std::is_trivially_destructible<internal::MemoryMeter>::value, "");

internal::CpuSampler& processSampler() {
  static internal::CpuSampler sampler;
  return sampler;
}

// The first sample is taken when the library is loaded, so that the first
// caller measures from then rather than from boot.
struct SamplerPrimer {
  SamplerPrimer() { sampleCpuUsage(nullptr, nullptr); }
} sampler_primer;

}  // namespace

uint64_t processCpuUsage() {
  static internal::ProcessCpuMeter meter;
  uint64_t cpu_ms = 0;
  if (!processCpuTimeMs(&cpu_ms)) return 0;
  return meter.update(tickMs(), cpu_ms, &cpuCount);
}

uint32_t systemCpuUsage() {
  uint32_t device = 0;
  if (!sampleCpuUsage(&device, nullptr)) return 0;
  return device / 100;
}

bool sampleCpuUsage(uint32_t* device_usage, uint32_t* process_usage) {
  return processSampler().sample(internal::readTextFile("/proc/stat", 4096),
                                 internal::readTextFile("/proc/self/stat", 4096), device_usage,
                                 process_usage);
}

uint64_t processMemoryBytes() {
  static internal::MemoryMeter meter;
  return meter.read(tickMs(), "/proc/self/status");
}

namespace internal {

bool parseProcStat(std::string_view text, DeviceTicks* out) {
  std::vector<std::string_view> fields = words(text.substr(0, text.find('\n')), 10);
  // "cpu" then user nice system idle iowait irq softirq steal guest; kernels
  // before 2.6 have only the first four.
  if (fields.size() < 5 || fields[0] != "cpu") return false;
  uint64_t v[9] = {};
  for (size_t i = 1; i < fields.size(); ++i) {
    if (!toU64(fields[i], &v[i - 1])) return false;
  }
  out->user = v[0] + v[1];
  out->system = v[2] + v[4] + v[5] + v[6] + v[7] + v[8];
  out->idle = v[3];
  return true;
}

bool parseProcSelfStat(std::string_view text, uint64_t* process_ticks) {
  // "pid (name) state ppid ..."; the name may hold anything, so the fields
  // are counted from its last ')'. utime and stime are the 14th and 15th.
  size_t close = text.rfind(')');
  if (close == std::string_view::npos) return false;
  std::vector<std::string_view> fields = words(text.substr(close + 1), 13);
  if (fields.size() < 13) return false;
  uint64_t utime = 0;
  uint64_t stime = 0;
  if (!toU64(fields[11], &utime) || !toU64(fields[12], &stime)) return false;
  *process_ticks = utime + stime;
  return true;
}

uint64_t parseVmRssBytes(std::string_view text) {
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);

    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return 0;
    std::string_view key = line.substr(0, colon);
    size_t start = colon + 1;
    while (start < line.size() && isBlank(line[start])) ++start;
    size_t end = start;
    while (end < line.size() && !isBlank(line[end])) ++end;
    std::string_view value = line.substr(start, end - start);
    bool is_rss = key.substr(0, 5) == "VmRSS";
    // Lines such as "Groups:" are empty for a process without supplementary
    // groups; only an empty VmRSS ends the search.
    if (value.empty()) {
      if (is_rss) return 0;
      continue;
    }
    if (!is_rss) continue;
    uint64_t kb = 0;
    if (!toU64(value, &kb) || kb > UINT64_MAX / 1024) return 0;
    return kb * 1024;
  }
  return 0;
}

bool CpuSampler::sample(const std::optional<std::string>& proc_stat,
                        const std::optional<std::string>& self_stat, uint32_t* device_usage,
                        uint32_t* process_usage) {
  MutexLock lock(&mutex_);
  if (device_usage) *device_usage = 0;
  if (process_usage) *process_usage = 0;

  DeviceTicks now;
  if (!proc_stat || !parseProcStat(*proc_stat, &now)) return false;
  if (now.user >= device_.user && now.system >= device_.system && now.idle >= device_.idle) {
    uint64_t busy = (now.user - device_.user) + (now.system - device_.system);
    uint64_t total = busy + (now.idle - device_.idle);
    if (total != 0 && device_usage) *device_usage = hundredthsOfPercent(busy, total);
  }

  uint64_t process_ticks = 0;
  if (!self_stat || !parseProcSelfStat(*self_stat, &process_ticks)) return false;
  uint64_t total_now = now.user + now.system + now.idle;
  uint64_t total_before = device_.user + device_.system + device_.idle;
  if (total_now != 0 && process_ticks >= process_ticks_ && total_now > total_before &&
      process_usage) {
    *process_usage = hundredthsOfPercent(process_ticks - process_ticks_, total_now - total_before);
  }

  // Stored also after a counter went backwards, so the next interval is sound.
  process_ticks_ = process_ticks;
  device_ = now;
  return true;
}

uint64_t ProcessCpuMeter::update(uint64_t now_ms, uint64_t cpu_ms, int (*count_cores)()) {
  uint64_t last = last_tick_ms_.load();
  if (last == 0) {
    if (last_tick_ms_.compare_exchange_strong(last, now_ms)) {
      last_cpu_ms_.store(cpu_ms);
      return 0;
    }
    return last_result_.load();
  }
  if (now_ms < last || now_ms - last < kIntervalMs) return last_result_.load();
  uint64_t last_cpu = last_cpu_ms_.load();
  // One of several concurrent callers computes; the others keep the last result.
  if (!last_tick_ms_.compare_exchange_strong(last, now_ms)) return last_result_.load();

  uint64_t cores = cores_.load();
  if (cores == 0) {
    int counted = count_cores();
    // Without a readable core list count one core rather than divide by zero.
    cores = counted > 0 ? static_cast<uint64_t>(counted) : 1;
    cores_.store(cores);
  }
  uint64_t result = cpu_ms >= last_cpu ? (cpu_ms - last_cpu) * 100 / (now_ms - last) / cores : 0;
  last_result_.store(result);
  last_cpu_ms_.store(cpu_ms);
  return result;
}

uint64_t MemoryMeter::read(uint64_t now_ms, const std::string& status_path) {
  uint64_t bytes = last_bytes_.load();
  uint64_t last = last_tick_ms_.load();
  if (bytes != 0 && now_ms >= last && now_ms - last < kIntervalMs) return bytes;
  last_tick_ms_.store(now_ms);
  std::optional<std::string> text = readTextFile(status_path, 8191);
  bytes = text ? parseVmRssBytes(*text) : 0;
  last_bytes_.store(bytes);
  return bytes;
}

}  // namespace internal

}  // namespace commons
}  // namespace qovix
