#ifndef MEDIA_ENGINE2_QOVIX_MODULES_GL_ANDROID_JNI_ANDROID_EGL_PROVIDER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_GL_ANDROID_JNI_ANDROID_EGL_PROVIDER_H_

// The process's shared EGL context, owned by the Java EglBaseProvider and
// handed to capture, the hardware encoder factory and the renderer. Set once
// from the library's load hook; read afterwards from any thread.

#include <jni.h>

#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"

namespace webrtc {
namespace jni {

// Keeps a global reference to EglBaseProvider.instance(); true when it did.
// A second call is a fatal check failure; a Java failure or a null provider
// is logged and leaves none (false), so the load hook can refuse the
// library instead of stopping the process.
bool InitGlobalEglProvider(JNIEnv* env);

// A local reference to the provider's EglBase.Context (null when the
// provider has none). Before InitGlobalEglProvider: null and an error line.
JavaLocalRef<jobject> GetLocalEglBaseContext(JNIEnv* env);

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_GL_ANDROID_JNI_ANDROID_EGL_PROVIDER_H_
