#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_COMMON_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_COMMON_H_

// The MediaCodec codecs survive a throwing Java codec: a pending exception is
// logged, described and cleared, and the call counts as failed.

#include <jni.h>

#include "media_engine2/webrtc/rtc_base/logging.h"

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

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_COMMON_H_
