// C entry points of libQovixStreamingKit that belong to no single component.
#include "sek_sdk/src/main/library_exports.h"

extern "C" QOVIX_EXPORT int setQovixSdkExternalSymbolLoader(void* /*loader*/) {
  // Symbols are always resolved by the dynamic linker on this platform.
  return -4;
}
