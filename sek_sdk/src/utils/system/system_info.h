#ifndef SEK_SDK_SRC_UTILS_SYSTEM_SYSTEM_INFO_H_
#define SEK_SDK_SRC_UTILS_SYSTEM_SYSTEM_INFO_H_

// Facts of the machine and the process: CPU counts and frequencies, thread CPU
// time, errno texts (this header); clocks (clock.h, tick_source.h for
// injectable time), random numbers (random.h), UUIDs (uuid.h), base64
// (base64.h), CPU usage (cpu_usage.h) and device values (device_info.h). Plain
// functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qovix {
namespace commons {

// The processor's cycle counter (the time-stamp counter on x86).
uint64_t cycleCount();
// User + system CPU time of the calling thread in ms; 0 when it cannot be read.
uint64_t threadCpuTimeMs();

// The calling thread's errno.
int lastErrno();
// Text of an errno value. The pointer stays valid until the calling thread's
// next errnoText() call.
const char* errnoText(int code);

// Number of cores the kernel lists (cpu0, cpu1, ... up to the first gap).
int cpuCount();
// Cores in the first range of the kernel's online / offline lists: "a-b"
// gives b - a + 1, "a" gives 1, an unreadable text 0, a missing file -1.
int onlineCpuCount();
int offlineCpuCount();
// Frequencies of a core in kHz; -1 when the core has no such reading,
// 0 when the kernel's file holds no number.
int cpuCurrentFrequency(int core);
int cpuMaxFrequency(int core);
int cpuMinFrequency(int core);

// A cumulative byte counter this platform does not provide: always 0.
uint64_t unavailableByteCounter();
// The value reported for a device reading that is not available: 255.
int unavailableDeviceLevel();

// Readers over an explicit root or text, so that they can be driven with
// made-up /proc and /sys contents.
namespace internal {

constexpr const char kSysCpuRoot[] = "/sys/devices/system/cpu";

// The file's text, at most `maxBytes` of it; nullopt when it cannot be opened.
std::optional<std::string> readTextFile(const std::string& path, size_t maxBytes);
// Number of folders root/cpu0, root/cpu1, ... before the first missing one.
int countCpuFolders(const std::string& root);
// Core count of the first range of a kernel cpu list ("0-7", "0-3,6-7", "5").
int cpuRangeCount(std::string_view text);
// What the file readers below answer for a file that cannot be opened.
constexpr int kUnreadableFile = -1;

// cpuRangeCount() of the file's text; kUnreadableFile when the file cannot be
// opened.
int readCpuRangeFile(const std::string& path);
// The number in root/cpu<core>/cpufreq/<file>; kUnreadableFile when it cannot be opened,
// 0 when it holds no number.
int readCpuFrequency(const std::string& root, int core, const char* file);

}  // namespace internal

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_SYSTEM_SYSTEM_INFO_H_
