#ifndef SEK_SDK_SRC_SYS_ANDROID_ANDROID_RTC_BRIDGE_H_
#define SEK_SDK_SRC_SYS_ANDROID_ANDROID_RTC_BRIDGE_H_

// The Android side of the service's start-up: the context facts read through
// the Java CommonUtility, the running application's context through
// ActivityThread, and the binding of the media engine's Java glue to the
// context. AndroidContextProvider offers them to the service; JNI_OnLoad (or
// a test with a JavaVM) installs it with platform::setContextProvider().
// Every Java exception is cleared and logged; the call then fails.

#include <jni.h>

#include <mutex>

#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// Reads the facts of `context` (CommonUtility.getContextInfo) into the
// process's context facts; a null answer of a getter leaves its fact as it
// was. False for a null context (written to the Android log), a null answer
// or a Java exception.
bool getContextInfo(JNIEnv* env, jobject context);

// The running application (ActivityThread.currentActivityThread()
// .getApplication()) as a local reference, or null when there is none.
webrtc::JavaLocalRef<jobject> getApplicationContext(JNIEnv* env);

// Any thread (attached on need).
class AndroidContextProvider : public platform::ContextProvider {
 public:
  AndroidContextProvider() = default;

  // Kept until the next call or the provider's end.
  void* applicationContext() override;
  bool loadContextFacts(void* context) override;
  // Binds the media engine's Java glue (JVM and ContextUtils) to `context`.
  void initVmContext(void* context) override;
  void releaseVmContext() override;

 private:
  commons::Mutex mutex_;
  webrtc::JavaGlobalRef<jobject> application_ GUARDED_BY(mutex_);
  bool vm_context_ GUARDED_BY(mutex_) = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_SYS_ANDROID_ANDROID_RTC_BRIDGE_H_
