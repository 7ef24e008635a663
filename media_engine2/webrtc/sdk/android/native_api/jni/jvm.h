#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_NATIVE_API_JNI_JVM_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_NATIVE_API_JNI_JVM_H_

// The media engine's Java side: its JVM access (this folder,
// sdk/android/native_api/jni/: class loader, Java references and value
// conversions) and its Java natives (sdk/android/src/jni/: JNI common, logging,
// the network monitor, video frames and buffers, the Java codec wrappers and
// factories, the Android video track source and the MediaCodec encoder and
// decoder in byte-buffer and surface mode). The SDK runtime uses only the JVM
// access.
//
// The process's JavaVM and the JNIEnv of each thread. Initialised once from
// the library's load entry; usable from any thread afterwards, without locks.
// Native threads are attached on first need under "<thread name> - <tid>" and
// detached when they end.

#include <jni.h>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {
namespace jni {

constexpr jint kJniVersion = JNI_VERSION_1_6;

// Start-up: keeps `vm` and loads the application class loader. Called by
// JNI_OnLoad after its own GetEnv succeeded. A second call is fatal.
void InitJniBase(JavaVM* vm);

// Keeps `vm`; answers kJniVersion when the calling thread has an environment
// of that version, else -1.
jint InitGlobalJniVariables(JavaVM* vm);

JavaVM* GetJvm();
// For code that also runs without Java: the VM, or null before start-up.
JavaVM* GetJvmIfInitialized();
// The calling thread's environment, or null when it is not attached.
JNIEnv* GetEnv();
// The calling thread's environment, attaching the thread first when needed.
JNIEnv* AttachThreadToJvm();
inline JNIEnv* GetJniEnv() { return AttachThreadToJvm(); }
// The same for releases the process must survive: null when the VM refuses
// the thread, as it does once it has begun to exit (static destructors then
// run on the VM's own thread).
JNIEnv* AttachThreadToJvmIfAccepted();
// Detaches the calling thread when AttachThreadToJvm() attached it (no Java
// frame of it may be running); a later AttachThreadToJvm() attaches it
// again. A thread left attached detaches only when it ends, which blocks
// for good once the VM has begun to exit.
void DetachThreadFromJvm();

// For code the process must survive: when a Java exception is pending, prints
// it, clears it, logs `site` and answers true.
bool ClearPendingException(JNIEnv* env, const char* site);

}  // namespace jni
}  // namespace webrtc

// After every JNI call that can raise in the media engine: a pending Java
// exception is printed, cleared and ends the process with the streamed text.
#define CHECK_EXCEPTION(jni) \
  RTC_CHECK(!jni->ExceptionCheck()) << (jni->ExceptionDescribe(), jni->ExceptionClear(), "")

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_NATIVE_API_JNI_JVM_H_
