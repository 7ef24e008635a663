#include "media_engine2/qovix/modules/video_capture/android/capture_jni.h"

#include <atomic>

#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"

namespace webrtc {
namespace videocapturemodule {

jclass CaptureFactoryClass(JNIEnv* env) {
  static std::atomic<jclass> cell{nullptr};
  return LazyGetClass(env, kCaptureFactoryClass, &cell);
}

jclass CaptureClass(JNIEnv* env) {
  static std::atomic<jclass> cell{nullptr};
  return LazyGetClass(env, kCaptureClass, &cell);
}

jclass CameraClass(JNIEnv* env) {
  static std::atomic<jclass> cell{nullptr};
  return LazyGetClass(env, kCameraClass, &cell);
}

}  // namespace videocapturemodule
}  // namespace webrtc
