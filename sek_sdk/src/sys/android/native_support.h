#ifndef SEK_SDK_SRC_SYS_ANDROID_NATIVE_SUPPORT_H_
#define SEK_SDK_SRC_SYS_ANDROID_NATIVE_SUPPORT_H_

// What every engine native shares: Java strings held for the length of a
// call, the holder behind a handle, Java exceptions cleared with one log
// line per call site, and Java strings made from native texts.
//
//   RtcEngineAndroid* holder = engineHolder(handle);
//   if (holder == nullptr) return -7;
//   JavaChars path(env, j_path);
//   return holder->engine()->setLogFile(path.get());
//
// Thread: the calling Java thread.

#include <jni.h>

#include <string>

#include "sek_sdk/src/sys/android/rtc_engine_android.h"

namespace qovix {
namespace rtc {

// A Java string's modified-UTF-8 characters for the length of a call; null
// for a null string (or when the VM cannot give them).
class JavaChars {
 public:
  JavaChars(JNIEnv* env, jstring text) : env_(env), text_(text) {
    if (text_ != nullptr) chars_ = env_->GetStringUTFChars(text_, nullptr);
  }
  ~JavaChars() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(text_, chars_);
  }
  JavaChars(const JavaChars&) = delete;
  JavaChars& operator=(const JavaChars&) = delete;
  const char* get() const { return chars_; }

 private:
  JNIEnv* const env_;
  const jstring text_;
  const char* chars_ = nullptr;
};

// The holder with an engine, or null (the native then answers -7).
RtcEngineAndroid* engineHolder(jlong handle);

// True when a Java exception is pending after a call into Java: it is
// described and cleared, and the first time for `site` an error line
// "RtcEngineAndroid Java exception at <site>" is written. The caller then
// gives its default answer.
bool javaRaised(JNIEnv* env, const char* site);
// The same with the log line's tag chosen by the caller.
bool javaRaisedTagged(JNIEnv* env, const char* tag, const char* site);

// A new Java string of `text` (null for null); null when Java raised
// (cleared under `site`).
jstring newJavaString(JNIEnv* env, const char* text, const char* site);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_SYS_ANDROID_NATIVE_SUPPORT_H_
