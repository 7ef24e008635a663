#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_COMMON_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_COMMON_H_

// The MediaCodec codecs survive a throwing Java codec: a pending exception is
// logged, described and cleared, and the call counts as failed.

#include <jni.h>

#include <atomic>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"

namespace webrtc {
namespace jni {

// True (after clearing it) when a Java exception was pending.
inline bool CheckMediaCodecException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  RTC_LOG_TAG(LS_ERROR, "MediaCodecVideo") << "Java JNI exception.";
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

// The Java codec type of native index `index`, a local reference made by the
// type class's static fromNativeIndex(int); `from_index` caches the method.
inline jobject MediaCodecTypeOf(JNIEnv* env, jclass type_class, const char* from_index_signature,
                                std::atomic<jmethodID>* from_index, int index) {
  return env->CallStaticObjectMethod(
      type_class,
      LazyGetStaticMethodId(env, type_class, "fromNativeIndex", from_index_signature, from_index),
      static_cast<jint>(index));
}

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_COMMON_H_
