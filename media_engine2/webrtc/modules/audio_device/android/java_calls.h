#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_JAVA_CALLS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_JAVA_CALLS_H_

// Calls into the Java audio classes that survive a Java exception: it is
// logged with the method's name and cleared, and the call answers the given
// failure value. The Java side is another party's code; a throw there must
// not stop the process.

#include <jni.h>

namespace webrtc {
namespace jni_calls {

jboolean CallBoolean(JNIEnv* jni, jobject object, jmethodID method, const char* name, ...);
// `on_exception` is answered when Java throws.
jint CallInt(JNIEnv* jni, jobject object, jmethodID method, const char* name, jint on_exception,
             ...);
void CallVoid(JNIEnv* jni, jobject object, jmethodID method, const char* name, ...);
jint CallStaticInt(JNIEnv* jni, jclass clazz, jmethodID method, const char* name, jint on_exception,
                   ...);

// True (after logging and clearing it) when an exception is pending.
bool ClearException(JNIEnv* jni, const char* name);

}  // namespace jni_calls
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_JAVA_CALLS_H_
