#include "media_engine2/webrtc/sdk/android/src/jni/register_natives.h"

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/src/jni/jni_natives.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_natives.h"

namespace webrtc {
namespace jni {

namespace {

#define QOVIX_NATIVE(name, signature, fn) \
  { const_cast<char*>(name), const_cast<char*>(signature), reinterpret_cast<void*>(&fn) }

}  // namespace

void RegisterClassNatives(JNIEnv* env, const char* class_name, const JNINativeMethod* methods,
                          int count) {
  JavaLocalRef<jclass> clazz = GetClassFromLoader(env, class_name);
  RTC_CHECK(!clazz.is_null()) << class_name;
  RTC_CHECK(env->RegisterNatives(clazz.obj(), methods, count) == 0) << class_name;
}

void RegisterBaseNatives(JNIEnv* env) {
  static const JNINativeMethod kJniCommon[] = {
      QOVIX_NATIVE("nativeAddRef", "(J)V", Java_io_qovix_base_internal_JniCommon_nativeAddRef),
      QOVIX_NATIVE("nativeReleaseRef", "(J)V",
                   Java_io_qovix_base_internal_JniCommon_nativeReleaseRef),
      QOVIX_NATIVE("nativeAllocateByteBuffer", "(I)Ljava/nio/ByteBuffer;",
                   Java_io_qovix_base_internal_JniCommon_nativeAllocateByteBuffer),
      QOVIX_NATIVE("nativeFreeByteBuffer", "(Ljava/nio/ByteBuffer;)V",
                   Java_io_qovix_base_internal_JniCommon_nativeFreeByteBuffer),
  };
  static const JNINativeMethod kLogging[] = {
      QOVIX_NATIVE("nativeEnableLogToDebugOutput", "(I)V",
                   Java_io_qovix_base_internal_Logging_nativeEnableLogToDebugOutput),
      QOVIX_NATIVE("nativeEnableLogThreads", "()V",
                   Java_io_qovix_base_internal_Logging_nativeEnableLogThreads),
      QOVIX_NATIVE("nativeEnableLogTimeStamps", "()V",
                   Java_io_qovix_base_internal_Logging_nativeEnableLogTimeStamps),
      QOVIX_NATIVE("nativeLog", "(ILjava/lang/String;Ljava/lang/String;)V",
                   Java_io_qovix_base_internal_Logging_nativeLog),
  };
  static const JNINativeMethod kHistogram[] = {
      QOVIX_NATIVE("nativeCreateCounts", "(Ljava/lang/String;III)J",
                   Java_io_qovix_base_internal_Histogram_nativeCreateCounts),
      QOVIX_NATIVE("nativeCreateEnumeration", "(Ljava/lang/String;I)J",
                   Java_io_qovix_base_internal_Histogram_nativeCreateEnumeration),
      QOVIX_NATIVE("nativeAddSample", "(JI)V",
                   Java_io_qovix_base_internal_Histogram_nativeAddSample),
  };
  static const JNINativeMethod kNetworkMonitor[] = {
      QOVIX_NATIVE("nativeNotifyConnectionTypeChanged", "(J)V",
                   Java_io_qovix_base_internal_NetworkMonitor_nativeNotifyConnectionTypeChanged),
      QOVIX_NATIVE("nativeNotifyOfNetworkConnect",
                   "(JLio/qovix/base/internal/NetworkMonitorAutoDetect$NetworkInformation;)V",
                   Java_io_qovix_base_internal_NetworkMonitor_nativeNotifyOfNetworkConnect),
      QOVIX_NATIVE("nativeNotifyOfNetworkDisconnect", "(JJ)V",
                   Java_io_qovix_base_internal_NetworkMonitor_nativeNotifyOfNetworkDisconnect),
      QOVIX_NATIVE("nativeNotifyOfActiveNetworkList",
                   "(J[Lio/qovix/base/internal/NetworkMonitorAutoDetect$NetworkInformation;)V",
                   Java_io_qovix_base_internal_NetworkMonitor_nativeNotifyOfActiveNetworkList),
  };
  RegisterClassNatives(env, "io/qovix/base/internal/JniCommon", kJniCommon);
  RegisterClassNatives(env, "io/qovix/base/internal/NetworkMonitor", kNetworkMonitor);
  RegisterClassNatives(env, "io/qovix/base/internal/Logging", kLogging);
  RegisterClassNatives(env, "io/qovix/base/internal/Histogram", kHistogram);
  RegisterVideoNatives(env);
}

}  // namespace jni
}  // namespace webrtc
