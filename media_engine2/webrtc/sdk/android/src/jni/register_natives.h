#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_REGISTER_NATIVES_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_REGISTER_NATIVES_H_

// The library exports its natives by their Java_ names, which the VM finds
// once Java has loaded the library. A host that embeds the VM and links the
// code in (the tests) registers them explicitly with this.

#include <jni.h>

#include <cstddef>

namespace webrtc {
namespace jni {

// Registers `count` natives on a class found through the class loader;
// a class or method that is missing is a fatal error (a build mismatch).
void RegisterClassNatives(JNIEnv* env, const char* class_name, const JNINativeMethod* methods,
                          int count);
template <size_t N>
void RegisterClassNatives(JNIEnv* env, const char* class_name,
                          const JNINativeMethod (&methods)[N]) {
  RegisterClassNatives(env, class_name, methods, static_cast<int>(N));
}

// Registers the natives of JniCommon, Logging, Histogram and NetworkMonitor,
// and those of the video classes (RegisterVideoNatives).
void RegisterBaseNatives(JNIEnv* env);

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_REGISTER_NATIVES_H_
