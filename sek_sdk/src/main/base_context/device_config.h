#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_DEVICE_CONFIG_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_DEVICE_CONFIG_H_

// Per-device audio settings, found by the device text the platform reports
// ("manufacturer/model", lower case): the entry whose key is the longest
// prefix of the text wins, the earlier one among keys of equal length.
//
//   DeviceConfig config("samsung/sm-g930f");   // config.magicId == 810

#include <cstddef>
#include <cstdint>
#include <string>

namespace qovix {
namespace base {

// The JSON document of the best entry for `device`, or null when none
// matches (or the text is null or empty).
const char* lookupDeviceConfig(const char* device);
// The number of entries of the table.
size_t deviceConfigTableSize();

struct DeviceConfig {
  explicit DeviceConfig(const std::string& device);

  int32_t magicId = 0;
  bool profileLowCPUDevice = false;
};

// Called at the start of the service's initialisation; always 0.
int initDeviceConfigStatics();

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_DEVICE_CONFIG_H_
