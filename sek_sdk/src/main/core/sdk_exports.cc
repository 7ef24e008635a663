#include "sek_sdk/src/main/core/sdk_exports.h"

#include <new>

#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/core/sdk_version.h"

extern "C" QOVIX_EXPORT const char* getQovixSdkErrorDescription(int code) {
  return qovix::rtc::errorDescription(code);
}

extern "C" QOVIX_EXPORT const char* getQovixSdkVersion(int* build) {
  return qovix::rtc::sdkVersion(build);
}

extern "C" QOVIX_EXPORT qovix::base::ParameterEngine* createQovixConfigEngine() {
  return new (std::nothrow) qovix::base::ParameterEngine();
}

extern "C" QOVIX_EXPORT int setQovixSdkFolders(const char* config_dir, const char* data_dir,
                                               const char* plugin_dir) {
  if (config_dir == nullptr || data_dir == nullptr) return qovix::platform::kFoldersInvalid;
  return qovix::platform::useLinuxFolders(config_dir, data_dir,
                                          plugin_dir == nullptr ? "" : plugin_dir);
}
