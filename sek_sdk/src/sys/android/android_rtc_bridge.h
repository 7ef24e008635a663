#ifndef SEK_SDK_SRC_SYS_ANDROID_ANDROID_RTC_BRIDGE_H_
#define SEK_SDK_SRC_SYS_ANDROID_ANDROID_RTC_BRIDGE_H_

// The Android side of the service's start-up: the context facts read through
// the Java CommonUtility, the running application's context through
// ActivityThread, and the binding of the media engine's Java glue to the
// context. AndroidContextProvider offers them to the service; JNI_OnLoad (or
// a test with a JavaVM) installs it with platform::setContextProvider().
// Every Java exception is cleared and logged; the call then fails.
//
// AndroidRtcBridge is the base context's platform bridge on Android: it owns
// the Java CommonUtility (made with the bridge as its native handle) for the
// network state, battery and local addresses, makes the Android audio
// session store, and takes the reports Java pushes through the natives of
// CommonUtility and AudioRoutingController, which run on the major worker:
//
//   installAndroidRtcBridgeMaker();  // JNI_OnLoad: base contexts get one

#include <jni.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/base_context/rtc_android_bridge.h"
#include "sek_sdk/src/sys/android/network_info_bridge.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace base {
class QovixService;
}  // namespace base

namespace rtc {

// Reads the facts of `context` (CommonUtility.getContextInfo) into the
// process's context facts; a null answer of a getter leaves its fact as it
// was. False for a null context (written to the Android log), a null answer
// or a Java exception.
bool getContextInfo(JNIEnv* env, jobject context);

// The running application (ActivityThread.currentActivityThread()
// .getApplication()) as a local reference, or null when there is none.
webrtc::JavaLocalRef<jobject> getApplicationContext(JNIEnv* env);

// Thread: any (attached on need).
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

// The local addresses Java knows (CommonUtility.getLocalHostList), in its
// order, null elements left out; empty for a null answer or an exception.
std::vector<std::string> getLocalHostList(JNIEnv* env);

// The record the network monitor takes, from what Java reported.
base::NetworkInfo toNetworkInfo(const MediaNetworkInfo& info);

// Made by the base context's constructor.
// Thread: the major worker runs its operations; the getters run on any thread
// attached on need.
class AndroidRtcBridge : public base::RtcAndroidBridge, public INetworkChangeSink {
 public:
  AndroidRtcBridge(JNIEnv* env, base::BaseContext* base_context, jobject context, int engine_type);
  // Disposes the CommonUtility after the reports posted before.
  ~AndroidRtcBridge() override;

  bool getNetworkInfo(base::NetworkInfo* info) override;
  std::vector<std::string> getLocalHostList() override;
  // getBatteryLifePercent, or kBatteryLevelUnknown when Java has no answer.
  int batteryLevel() override;
  void start(int32_t, bool) override {}
  void stop() override {}
  std::unique_ptr<base::AudioSessionStore> makeAudioSessionStore() override;

  // -7 without a CommonUtility, -1 when Java raised, else Java's answer.
  int getBatteryLifePercent();
  // Pull form: 0 when the state was read and handed to the network
  // monitor, -1 otherwise.
  int notifyNetworkChange() override;
  // Push form (major worker): hands the record to the network monitor.
  void onNetworkChanged(const MediaNetworkInfo& info) override;
  // A phone-state change: its event goes back to the routing controller.
  int onAudioRoutingPhoneChanged(bool enable_audio, int event, int arg);

  jobject commonUtility() const { return common_utility_.obj(); }
  int engineType() const { return engine_type_; }
  static AndroidRtcBridge* fromHandle(jlong handle);

 private:
  webrtc::JavaGlobalRef<jobject> context_;
  webrtc::JavaGlobalRef<jobject> common_utility_;
  std::unique_ptr<NetworkInfoBridge> network_;
  const int engine_type_;
  base::BaseContext* const base_context_;
};

// Major worker: a route the platform reported goes, as the audio-routing
// option, to the local user of the first connection of `service` that
// records or plays audio; nothing without one.
void applyRouteToRecordingConnection(base::QovixService* service, int routing);

// Base contexts made from now on get an AndroidRtcBridge over the
// configuration's context (the running application's when it has none);
// without a context they keep the default bridge.
void installAndroidRtcBridgeMaker();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_SYS_ANDROID_ANDROID_RTC_BRIDGE_H_
