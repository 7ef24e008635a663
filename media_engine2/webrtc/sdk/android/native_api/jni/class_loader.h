#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_NATIVE_API_JNI_CLASS_LOADER_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_NATIVE_API_JNI_CLASS_LOADER_H_

// Application classes found from any thread through the application class
// loader, and process-wide cells caching classes and method ids.

#include <jni.h>

#include <atomic>

#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"

namespace webrtc {

// Builds the process-wide loader record; a second call is fatal.
void LoadAppClassLoader(JNIEnv* env);

// `name` uses '/' separators. Before the loader exists, FindClass is used.
JavaLocalRef<jclass> GetClassFromLoader(JNIEnv* env, const char* name);

// The cached global class reference of `name`, loaded once.
jclass LazyGetClass(JNIEnv* env, const char* name, std::atomic<jclass>* cell);
jmethodID LazyGetMethodId(JNIEnv* env, jclass clazz, const char* name, const char* signature,
                          std::atomic<jmethodID>* cell);
jmethodID LazyGetStaticMethodId(JNIEnv* env, jclass clazz, const char* name, const char* signature,
                                std::atomic<jmethodID>* cell);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_NATIVE_API_JNI_CLASS_LOADER_H_
