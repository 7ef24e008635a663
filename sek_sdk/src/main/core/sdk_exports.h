#ifndef SEK_SDK_SRC_MAIN_CORE_SDK_EXPORTS_H_
#define SEK_SDK_SRC_MAIN_CORE_SDK_EXPORTS_H_

// C entry points of libQovixStreamingKit that need no service: error texts,
// the version, a standalone parameter engine, and the folders of a desktop
// program. Any thread.

#include "sek_sdk/src/main/base_context/library_exports.h"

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
// Where a program without an application context (Linux) keeps the SDK's
// files: logs, caches and the kits' files go to `config_dir` and
// `data_dir` (absolute; made when missing, for the user only), plug-ins are
// looked for in `plugin_dir` (absolute, or null or empty for none). Without
// this call the first engine or kit uses $XDG_DATA_HOME/qovix, else
// $HOME/.local/share/qovix. Call it before the first engine or kit starts.
// 0; -2 for a missing, relative or unusable folder; -4 where the
// platform's own context (Java's) gives the folders.
QOVIX_EXPORT int setQovixSdkFolders(const char* config_dir, const char* data_dir,
                                    const char* plugin_dir);
}

#endif  // SEK_SDK_SRC_MAIN_CORE_SDK_EXPORTS_H_
