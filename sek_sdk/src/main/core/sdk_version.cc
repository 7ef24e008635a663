#include "sek_sdk/src/main/core/sdk_version.h"

#include <cstdlib>

namespace qovix {
namespace rtc {
namespace {

constexpr char kSdkVersion[] = "1.1.2";
// Kept as text: release tooling stamps the build number into this string.
constexpr char kSdkBuildNumber[] = "70376";

}  // namespace

const char* sdkVersion(int* build) {
  if (build != nullptr) *build = static_cast<int>(std::strtol(kSdkBuildNumber, nullptr, 10));
  return kSdkVersion;
}

}  // namespace rtc
}  // namespace qovix
