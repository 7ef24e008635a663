// Natives of io.qovix.base.internal.JniCommon and Logging.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/src/jni/jni_natives.h"
#include "media_engine2/webrtc/sdk/android/src/jni/ref_counted.h"

void JNICALL Java_io_qovix_base_internal_JniCommon_nativeAddRef(JNIEnv*, jclass,
                                                                jlong j_native_ref) {
  webrtc::PointerFromJlong<webrtc::jni::RefCountInterface>(j_native_ref)->AddRef();
}

void JNICALL Java_io_qovix_base_internal_JniCommon_nativeReleaseRef(JNIEnv*, jclass,
                                                                    jlong j_native_ref) {
  webrtc::PointerFromJlong<webrtc::jni::RefCountInterface>(j_native_ref)->Release();
}

jobject JNICALL Java_io_qovix_base_internal_JniCommon_nativeAllocateByteBuffer(JNIEnv* env, jclass,
                                                                               jint size) {
  // A negative size would become a huge allocation; such a buffer is empty.
  const size_t bytes = size > 0 ? static_cast<size_t>(size) : 0;
  void* memory = std::malloc(bytes == 0 ? 1 : bytes);
  return webrtc::NewDirectByteBufferChecked(env, memory, static_cast<jlong>(bytes)).Release();
}

void JNICALL Java_io_qovix_base_internal_JniCommon_nativeFreeByteBuffer(JNIEnv* env, jclass,
                                                                        jobject buffer) {
  std::free(env->GetDirectBufferAddress(buffer));
}

void JNICALL Java_io_qovix_base_internal_Logging_nativeEnableLogToDebugOutput(JNIEnv*, jclass,
                                                                              jint severity) {
  if (severity >= rtc::LS_SENSITIVE && severity <= rtc::LS_NONE) {
    rtc::SetDebugOutputSeverity(static_cast<rtc::LogSeverity>(severity));
  }
}

void JNICALL Java_io_qovix_base_internal_Logging_nativeEnableLogThreads(JNIEnv*, jclass) {
  rtc::SetLogThreadIds(true);
}

void JNICALL Java_io_qovix_base_internal_Logging_nativeEnableLogTimeStamps(JNIEnv*, jclass) {
  rtc::SetLogTimestamps(true);
}

void JNICALL Java_io_qovix_base_internal_Logging_nativeLog(JNIEnv* env, jclass, jint j_severity,
                                                           jstring j_tag, jstring j_message) {
  std::string message = webrtc::JavaToStdString(env, j_message);
  std::string tag = webrtc::JavaToStdString(env, j_tag);
  // Java lines are engine lines under the Java tag: they reach the SDK log
  // through the engine's one log bridge, at their own severity. A value that
  // is no line severity (5 is "none") is logged as info.
  const rtc::LogSeverity severity = j_severity >= rtc::LS_SENSITIVE && j_severity < rtc::LS_NONE
                                        ? static_cast<rtc::LogSeverity>(j_severity)
                                        : rtc::LS_INFO;
  rtc::LogMessage(severity, tag.c_str()).stream() << message;
}
