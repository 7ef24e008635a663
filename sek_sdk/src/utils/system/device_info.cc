#include "sek_sdk/src/utils/system/device_info.h"

namespace qovix {
namespace commons {

DeviceInfoStore& deviceInfo() {
  // Never destroyed: threads may still record facts while the process exits.
  static DeviceInfoStore* store = new DeviceInfoStore();
  return *store;
}

}  // namespace commons
}  // namespace qovix
