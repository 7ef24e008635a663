#ifndef SEK_SDK_SRC_UTILS_SYSTEM_DEVICE_INFO_H_
#define SEK_SDK_SRC_UTILS_SYSTEM_DEVICE_INFO_H_

#include <cstdint>
#include <mutex>
#include <optional>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {

// Optional facts about the device; each is absent until someone records it.
// A plain value: readers work on a copy taken from deviceInfo().
struct DeviceInfo {
  std::optional<int32_t> magicId;             // audio magic id of the device table
  std::optional<bool> lowCpuDevice;           // the device table's low-CPU profile
  std::optional<int32_t> cpuMaxFrequencyMhz;  // -1 when the processor does not report it
  std::optional<bool> simulator;              // running on an emulator
  std::optional<int32_t> androidVersion;      // Android API level
  std::optional<int32_t> audioRouting;        // last audio route reported by the platform
};

// The process-wide DeviceInfo.
// Thread: any; every read and write holds a lock.
class DeviceInfoStore {
 public:
  DeviceInfo get() const {
    MutexLock lock(&mutex_);
    return info_;
  }

  // Runs `change(DeviceInfo&)` under the lock, so that several facts change
  // together, e.g. update([&](DeviceInfo& d) { d.audioRouting = route; }).
  template <typename Change>
  void update(Change&& change) {
    MutexLock lock(&mutex_);
    change(info_);
  }

  // Back to all facts absent.
  void reset() {
    MutexLock lock(&mutex_);
    info_ = DeviceInfo();
  }

 private:
  mutable Mutex mutex_;
  DeviceInfo info_ GUARDED_BY(mutex_);
};

DeviceInfoStore& deviceInfo();

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_SYSTEM_DEVICE_INFO_H_
