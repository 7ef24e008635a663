#include "media_engine2/webrtc/system_wrappers/source/cpu_info.h"

#include <unistd.h>

#include <atomic>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

int CpuInfo::DetectNumberOfCores() {
  // Two first callers may both ask; they store the same answer.
  static std::atomic<int> number_of_cores{0};
  int cores = number_of_cores.load(std::memory_order_relaxed);
  if (cores == 0) {
    cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    RTC_LOG(LS_INFO) << "Available number of cores: " << cores;
    number_of_cores.store(cores, std::memory_order_relaxed);
  }
  return cores;
}

}  // namespace webrtc
