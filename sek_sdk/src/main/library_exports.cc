// C entry points of libQovixStreamingKit that belong to no single component.
#include "sek_sdk/src/main/library_exports.h"

#include "sek_sdk/src/facilities/errors/error_code.h"

extern "C" QOVIX_EXPORT int setQovixSdkExternalSymbolLoader(void* /*loader*/) {
  // Symbols are always resolved by the dynamic linker on this platform.
  return qovix::rtc::errorResult(qovix::rtc::kErrNotSupported);
}
