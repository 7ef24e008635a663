#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_PROBE_INTERFACE_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_PROBE_INTERFACE_H_

// The last-mile probe the call context runs for "rtc.lastmile_probe_test":
// made through CallServices::makeLastmileProbe with what the application
// asked for (LastmileProbeConfig), it measures while it lives and stops when it is destroyed.
//
//   LastmileProbeConfig config;
//   config.probeUplink = true;
//   std::unique_ptr<ILastmileProbe> probe = services.makeLastmileProbe(context, config);
//
// Thread: the major worker.

#include "sek_sdk_private/src/call_types/call_parameter_helper.h"

namespace qovix {
namespace rtc {

class ILastmileProbe {
 public:
  virtual ~ILastmileProbe() = default;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_PROBE_INTERFACE_H_
