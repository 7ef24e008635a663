#ifndef SEK_SDK_SRC_MAIN_CORE_SDK_EXPORTS_H_
#define SEK_SDK_SRC_MAIN_CORE_SDK_EXPORTS_H_

// C entry points of libQovixStreamingKit that need no service: error texts,
// the version, and a standalone parameter engine. Any thread.

#include "sek_sdk/src/main/library_exports.h"

namespace qovix {
namespace base {
class ParameterEngine;
}  // namespace base
}  // namespace qovix

extern "C" {
// The English text of an error code; the empty text for an unknown code.
// Never freed.
QOVIX_EXPORT const char* getQovixSdkErrorDescription(int code);
// "1.1.2"; stores the build number through `build` unless it is null.
QOVIX_EXPORT const char* getQovixSdkVersion(int* build);
// A new, empty parameter engine with no handlers, owned by the caller, who
// deletes it (the destructor is virtual). Each call makes another one.
QOVIX_EXPORT qovix::base::ParameterEngine* createQovixConfigEngine();
}

#endif  // SEK_SDK_SRC_MAIN_CORE_SDK_EXPORTS_H_
