#ifndef SEK_SDK_SRC_UTILS_SYSTEM_CPU_USAGE_H_
#define SEK_SDK_SRC_UTILS_SYSTEM_CPU_USAGE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {

// CPU usage of this process in percent of all cores (100: every core busy),
// over at least the last 2 s; recomputed at most every 2 s. The first call
// answers 0 and starts the measurement. Any thread.
uint64_t processCpuUsage();

// Device-wide CPU usage in percent since the previous sampleCpuUsage() call
// of any caller; 0 when it cannot be sampled.
uint32_t systemCpuUsage();

// Device and process CPU usage, in hundredths of a percent, over the time
// since the previous call of any caller (the first interval starts when the
// library is loaded). Outputs may be null. False when the kernel's counters
// cannot be read; the device value is still filled when only the process
// counters failed.
bool sampleCpuUsage(uint32_t* device_usage, uint32_t* process_usage);

// Resident memory of this process in bytes; re-read at most once a second.
// 0 when it cannot be read.
uint64_t processMemoryBytes();

// The pieces behind the functions above, driven by explicit texts and clock
// values so that they can be checked without this machine's counters.
namespace internal {

struct DeviceTicks {
  uint64_t user = 0;    // user + nice
  uint64_t system = 0;  // system + iowait + irq + softirq + steal + guest
  uint64_t idle = 0;
};

// The aggregate "cpu" line at the start of /proc/stat.
bool parseProcStat(std::string_view text, DeviceTicks* out);
// utime + stime of /proc/<pid>/stat (the process name may hold blanks and ')').
bool parseProcSelfStat(std::string_view text, uint64_t* process_ticks);
// VmRSS of /proc/<pid>/status in bytes; 0 when absent or malformed.
uint64_t parseVmRssBytes(std::string_view text);

// Usage between consecutive samples.
// Thread: any; calls are serialised.
class CpuSampler {
 public:
  // Texts of /proc/stat and /proc/self/stat; nullopt when a file could not be
  // opened. Outputs may be null.
  bool sample(const std::optional<std::string>& proc_stat,
              const std::optional<std::string>& self_stat, uint32_t* device_usage,
              uint32_t* process_usage);

 private:
  Mutex mutex_;
  uint64_t process_ticks_ GUARDED_BY(mutex_) = 0;
  DeviceTicks device_ GUARDED_BY(mutex_);
};

// processCpuUsage() over explicit readings.
// Thread: any; lock-free.
class ProcessCpuMeter {
 public:
  static constexpr uint64_t kIntervalMs = 2000;

  // `now_ms` is the monotonic time, `cpu_ms` the process CPU time; `count_cores`
  // is asked once, when the first usage is computed.
  uint64_t update(uint64_t now_ms, uint64_t cpu_ms, int (*count_cores)());

 private:
  std::atomic<uint64_t> last_tick_ms_{0};
  std::atomic<uint64_t> last_cpu_ms_{0};
  std::atomic<uint64_t> last_result_{0};
  std::atomic<uint64_t> cores_{0};
};

// processMemoryBytes() over an explicit status file and clock.
// Thread: any.
class MemoryMeter {
 public:
  static constexpr uint64_t kIntervalMs = 1000;

  uint64_t read(uint64_t now_ms, const std::string& status_path);

 private:
  std::atomic<uint64_t> last_tick_ms_{0};
  std::atomic<uint64_t> last_bytes_{0};
};

}  // namespace internal

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_SYSTEM_CPU_USAGE_H_
