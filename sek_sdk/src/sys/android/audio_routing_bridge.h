#ifndef SEK_SDK_SRC_SYS_ANDROID_AUDIO_ROUTING_BRIDGE_H_
#define SEK_SDK_SRC_SYS_ANDROID_AUDIO_ROUTING_BRIDGE_H_

// The Android audio session store: configuration changes become audio
// routing events of the Java AudioRoutingController (event 10 with 3 or 1
// for defaultToSpeaker, event 11 for overrideSpeaker), and routing
// monitoring starts and stops there. The controller's route reports
// (nativeAudioRoutingChanged, nativeAudioRoutingError) come back through
// the major worker to this store, which records the route in DeviceInfo and
// tells its routing observers, then hands both reports to the routing
// observer list of the engine's audio device (the audio device managers
// hear routes there, or directly when not on that list). Device facts,
// the speakerphone and the foreground state come from the static
// CommonUtility getters. Without the Java object every routing call answers
// -7; a Java exception is cleared and logged once per site, and the call
// gives its default answer (-1 for routing calls).

#include <jni.h>

#include <functional>
#include <vector>

#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"
#include "sek_sdk/src/main/base_context/audio_session_store.h"

namespace qovix {
namespace rtc {

constexpr char kAudioRoutingControllerClass[] = "io/qovix/rtc2/internal/AudioRoutingController";
constexpr char kRtcAndroidBridgeTag[] = "RtcAndroidBridge";

// Thread: any (attached on need), under the store's own rules; the route
// handlers run on the major worker.
class AndroidAudioSessionStore : public base::AudioSessionStore {
 public:
  // Makes the controller (context, this store as its native handle) on
  // `env`'s thread and initialises it; a failure leaves the store without
  // one (construction) or is logged (initialisation).
  // `apply_route` (may be empty) gets each reported route first, before
  // DeviceInfo and the observers: the bridge hands it to the audio of the
  // connection that records or plays.
  AndroidAudioSessionStore(JNIEnv* env, jobject context,
                           std::function<void(int)> apply_route = nullptr);
  // Disposes the controller after the route reports posted before
  // (see disposeAfterPostedReports).
  ~AndroidAudioSessionStore() override;

  bool hasController() const { return !controller_.is_null(); }
  jobject controller() const { return controller_.obj(); }

  int sendEvent(int event, int value) override;
  int applyAudioSessionConfiguration(const AudioSessionConfiguration& changes) override;
  int readAudioSessionConfiguration(AudioSessionConfiguration* config) override;
  // simulator, androidVersion and audioRouting of DeviceInfo.
  int collectDeviceFacts() override;
  int startAudioRoutingMonitoring() override;
  int stopAudioRoutingMonitoring() override;
  // False (true for the foreground) when Java cannot answer.
  bool isSpeakerphoneEnabled() override;
  bool isApplicationInForeground() override;

  // The controller's current route; -1 without an answer.
  int queryCurrentAudioRouting();

  // Route reports of the Java controller (major worker).
  void onAudioRoutingChanged(int routing);
  void onAudioRoutingError(int err_code);
  // The store behind a controller's native handle, or null (0).
  static AndroidAudioSessionStore* fromHandle(jlong handle);

 private:
  // Calls the controller's void method; 0, -7 without it, -1 on a Java
  // exception.
  int callController(const char* name, jmethodID method, const jvalue* arguments);

  webrtc::JavaGlobalRef<jobject> context_;
  const std::function<void(int)> apply_route_;
  webrtc::JavaGlobalRef<jobject> controller_;
  jmethodID send_event_ = nullptr;
  jmethodID start_monitoring_ = nullptr;
  jmethodID stop_monitoring_ = nullptr;
  jmethodID query_routing_ = nullptr;
};

// Calls dispose() of each object, in order, on the major worker once what
// was posted there before has run, so that reports already on their way
// still find their native side; after dispose the Java objects answer a
// native handle of 0 and later reports do nothing. Runs inline on the major
// worker or without one; elsewhere waits at most 2 s, after which the
// objects are disposed on the calling thread (whichever comes first does
// it, once).
void disposeAfterPostedReports(JNIEnv* env, const std::vector<jobject>& objects);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_SYS_ANDROID_AUDIO_ROUTING_BRIDGE_H_
