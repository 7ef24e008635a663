#ifndef SEK_SDK_SRC_MAIN_CORE_EXTENSION_CONTROL_H_
#define SEK_SDK_SRC_MAIN_CORE_EXTENSION_CONTROL_H_

// The extension control: the registry of extension providers that filters
// and sinks are looked up in, created by the service's initialisation
// through the makers below: the process's ExtensionControlImpl unless other
// makers are installed.

#include <functional>

#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace rtc {

class IExtensionControl {
 public:
  virtual ~IExtensionControl() = default;
  // The provider registered under `vendor`, or null. Asked on the major
  // worker.
  virtual qovix_refptr<IExtensionProvider> getExtensionProvider(const char* vendor) {
    (void)vendor;
    return nullptr;
  }
  // Registers `provider` under `name`: 0; -2 for a null or empty name or a
  // null provider; -19 when the name is taken (the first provider stays);
  // -4 where the control keeps no registry.
  virtual int addProvider(const char* name, const qovix_refptr<IExtensionProvider>& provider) {
    (void)name;
    (void)provider;
    return -4;
  }
};

// `vendor`'s provider in `control`, asked on the major worker and waited
// for (inline there); null without a control, a runtime or such a provider.
// A missing or empty vendor means kBuiltinExtensionVendor.
qovix_refptr<IExtensionProvider> lookupExtensionProvider(IExtensionControl* control,
                                                         const char* vendor);

// The extension control comes with the function that gives it back (it may
// be a process-wide instance the service does not own).
struct ExtensionControlMakers {
  std::function<IExtensionControl*()> create;
  std::function<void(IExtensionControl*)> release;
};
// Empty makers restore the built-in control.
void setExtensionControlMakers(ExtensionControlMakers makers);
ExtensionControlMakers extensionControlMakers();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_EXTENSION_CONTROL_H_
