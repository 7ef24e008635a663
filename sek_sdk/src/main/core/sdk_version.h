#ifndef SEK_SDK_SRC_MAIN_CORE_SDK_VERSION_H_
#define SEK_SDK_SRC_MAIN_CORE_SDK_VERSION_H_

namespace qovix {
namespace rtc {

// The SDK's version text, "1.1.2"; stores the build number through `build`
// when it is not null.
const char* sdkVersion(int* build);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_SDK_VERSION_H_
