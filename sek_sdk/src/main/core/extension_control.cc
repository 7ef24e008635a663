#include "sek_sdk/src/main/core/extension_control.h"

#include <mutex>

namespace qovix {
namespace rtc {

namespace {

std::mutex g_extension_mutex;
ExtensionControlMakers g_extension_makers;

}  // namespace

void setExtensionControlMakers(ExtensionControlMakers makers) {
  std::lock_guard<std::mutex> lock(g_extension_mutex);
  g_extension_makers = std::move(makers);
}

ExtensionControlMakers extensionControlMakers() {
  std::lock_guard<std::mutex> lock(g_extension_mutex);
  return g_extension_makers;
}

}  // namespace rtc
}  // namespace qovix
