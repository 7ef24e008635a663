// C entry points of libQovixStreamingKit that belong to no single component.
#include "sek_sdk/src/main/base_context/library_exports.h"

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/thread/crash_handler.h"

extern "C" QOVIX_EXPORT int setQovixSdkExternalSymbolLoader(void* /*loader*/) {
  // Symbols are always resolved by the dynamic linker on this platform.
  return qovix::rtc::errorResult(qovix::rtc::kErrNotSupported);
}

namespace {

// The crash handler lives as long as the library is loaded.
__attribute__((constructor)) void onLibraryLoad() { qovix::commons::crashHandlerLoadHook(); }
__attribute__((destructor)) void onLibraryUnload() { qovix::commons::crashHandlerUnloadHook(); }

}  // namespace
