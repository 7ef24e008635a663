#include "media_engine2/webrtc/modules/audio_device/android/java_calls.h"

#include <cstdarg>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace jni_calls {

bool ClearException(JNIEnv* jni, const char* name) {
  if (!jni->ExceptionCheck()) return false;
  RTC_LOG(LS_ERROR) << "Java exception in " << name;
  jni->ExceptionDescribe();  // prints and clears
  jni->ExceptionClear();
  return true;
}

jboolean CallBoolean(JNIEnv* jni, jobject object, jmethodID method, const char* name, ...) {
  va_list args;
  va_start(args, name);
  jboolean result = jni->CallBooleanMethodV(object, method, args);
  va_end(args);
  return ClearException(jni, name) ? JNI_FALSE : result;
}

jint CallInt(JNIEnv* jni, jobject object, jmethodID method, const char* name, jint on_exception,
             ...) {
  va_list args;
  va_start(args, on_exception);
  jint result = jni->CallIntMethodV(object, method, args);
  va_end(args);
  return ClearException(jni, name) ? on_exception : result;
}

void CallVoid(JNIEnv* jni, jobject object, jmethodID method, const char* name, ...) {
  va_list args;
  va_start(args, name);
  jni->CallVoidMethodV(object, method, args);
  va_end(args);
  ClearException(jni, name);
}

jint CallStaticInt(JNIEnv* jni, jclass clazz, jmethodID method, const char* name, jint on_exception,
                   ...) {
  va_list args;
  va_start(args, on_exception);
  jint result = jni->CallStaticIntMethodV(clazz, method, args);
  va_end(args);
  return ClearException(jni, name) ? on_exception : result;
}

}  // namespace jni_calls
}  // namespace webrtc
