#include "sek_sdk/src/utils/system/device_info.h"

#include <type_traits>

namespace qovix {
namespace commons {

// No destructor runs: threads may still record facts while the process exits.
static_assert(std::is_trivially_destructible<DeviceInfoStore>::value, "");

DeviceInfoStore& deviceInfo() {
  static DeviceInfoStore store;
  return store;
}

}  // namespace commons
}  // namespace qovix
