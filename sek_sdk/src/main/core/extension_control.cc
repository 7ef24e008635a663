#include "sek_sdk/src/main/core/extension_control.h"

#include <mutex>

#include "sek_sdk/src/main/core/extension_control_impl.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

namespace {

commons::Mutex g_extension_mutex;
ExtensionControlMakers g_extension_makers GUARDED_BY(g_extension_mutex);

}  // namespace

void setExtensionControlMakers(ExtensionControlMakers makers) {
  commons::MutexLock lock(&g_extension_mutex);
  g_extension_makers = std::move(makers);
}

qovix_refptr<IExtensionProvider> lookupExtensionProvider(IExtensionControl* control,
                                                         const char* vendor) {
  if (control == nullptr) return nullptr;
  if (vendor == nullptr || vendor[0] == '\0') vendor = kBuiltinExtensionVendor;
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context == nullptr || !context->threadPool || !context->threadPool->majorWorker()) {
    return nullptr;
  }
  qovix_refptr<IExtensionProvider> provider;
  context->threadPool->majorWorker()->syncCall(QOVIX_FROM_HERE, [&] {
    provider = control->getExtensionProvider(vendor);
    return 0;
  });
  return provider;
}

ExtensionControlMakers extensionControlMakers() {
  {
    commons::MutexLock lock(&g_extension_mutex);
    if (g_extension_makers.create) return g_extension_makers;
  }
  return builtinExtensionControlMakers();
}

}  // namespace rtc
}  // namespace qovix
