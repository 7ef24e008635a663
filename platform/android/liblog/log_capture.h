#ifndef PLATFORM_ANDROID_LIBLOG_LOG_CAPTURE_H_
#define PLATFORM_ANDROID_LIBLOG_LOG_CAPTURE_H_

#include <functional>
#include <string>

namespace qovix {
namespace platform {

// Receives every line written to the Android log stand-in, on the writing
// thread. While a hook is installed lines still reach standard error unless
// `quiet` is set.
using AndroidLogHook =
    std::function<void(int prio, const std::string& tag, const std::string& text)>;

void setAndroidLogHook(AndroidLogHook hook, bool quiet = false);
void clearAndroidLogHook();

}  // namespace platform
}  // namespace qovix

#endif  // PLATFORM_ANDROID_LIBLOG_LOG_CAPTURE_H_
