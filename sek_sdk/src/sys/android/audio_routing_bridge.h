#ifndef SEK_SDK_SRC_SYS_ANDROID_AUDIO_ROUTING_BRIDGE_H_
#define SEK_SDK_SRC_SYS_ANDROID_AUDIO_ROUTING_BRIDGE_H_

// The Android audio session store: configuration changes become audio
// routing events of the Java AudioRoutingController (event 10 with 3 or 1
// for defaultToSpeaker, event 11 for overrideSpeaker), and routing
// monitoring starts and stops there. Without the Java object every routing
// call answers -7; a Java exception is cleared and logged, and the call
// answers -1.

#include <jni.h>

#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"
#include "sek_sdk/src/main/audio_session_store.h"

namespace qovix {
namespace rtc {

constexpr char kAudioRoutingControllerClass[] = "io/qovix/rtc2/internal/AudioRoutingController";

// Any thread (attached on need), under the store's own rules.
class AndroidAudioSessionStore : public base::AudioSessionStore {
 public:
  // Makes the controller (context, this store as its native handle) on
  // `env`'s thread; a failure leaves the store without one.
  AndroidAudioSessionStore(JNIEnv* env, jobject context);
  ~AndroidAudioSessionStore() override;

  bool hasController() const { return !controller_.is_null(); }
  jobject controller() const { return controller_.obj(); }

  int sendEvent(int event, int value) override;
  int applyAudioSessionConfiguration(const AudioSessionConfiguration& changes) override;
  int readAudioSessionConfiguration(AudioSessionConfiguration* config) override;
  int startAudioRoutingMonitoring() override;
  int stopAudioRoutingMonitoring() override;

 private:
  // Calls the controller's void method; 0, -7 without it, -1 on a Java
  // exception.
  int callController(const char* name, jmethodID method, const jvalue* arguments);

  webrtc::JavaGlobalRef<jobject> controller_;
  jmethodID send_event_ = nullptr;
  jmethodID start_monitoring_ = nullptr;
  jmethodID stop_monitoring_ = nullptr;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_SYS_ANDROID_AUDIO_ROUTING_BRIDGE_H_
