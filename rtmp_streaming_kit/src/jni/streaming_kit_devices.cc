#include "rtmp_streaming_kit/src/jni/streaming_kit_devices.h"

#include <mutex>

#include "sek_sdk/src/sys/android/android_capture_install.h"

namespace qovix {
namespace streaming {

void installPlatformCapture() {
  static std::once_flag once;
  // Never undone: a later engine's uninstall leaves the kit's count.
  std::call_once(once, [] { rtc::installAndroidCapture(); });
}

}  // namespace streaming
}  // namespace qovix
