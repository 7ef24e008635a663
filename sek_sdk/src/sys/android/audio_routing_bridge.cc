#include "sek_sdk/src/sys/android/audio_routing_bridge.h"

#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "sek_sdk/src/facilities/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "[AudioRouting]";

bool raised(JNIEnv* env, const char* site) {
  if (!webrtc::jni::ClearPendingException(env, site)) return false;
  commons::log(commons::kLogError, "%s: java exception in %s", kTag, site);
  return true;
}

}  // namespace

AndroidAudioSessionStore::AndroidAudioSessionStore(JNIEnv* env, jobject context) {
  webrtc::JavaLocalRef<jclass> clazz(env, env->FindClass(kAudioRoutingControllerClass));
  if (raised(env, "FindClass") || clazz.is_null()) return;
  jmethodID constructor = env->GetMethodID(clazz.obj(), "<init>", "(Landroid/content/Context;J)V");
  send_event_ = env->GetMethodID(clazz.obj(), "sendEvent", "(II)V");
  start_monitoring_ = env->GetMethodID(clazz.obj(), "startMonitoring", "()V");
  stop_monitoring_ = env->GetMethodID(clazz.obj(), "stopMonitoring", "()V");
  if (raised(env, "GetMethodID") || constructor == nullptr) return;
  webrtc::JavaLocalRef<jobject> controller(
      env, env->NewObject(clazz.obj(), constructor, context,
                          static_cast<jlong>(reinterpret_cast<intptr_t>(this))));
  if (raised(env, "AudioRoutingController") || controller.is_null()) return;
  controller_ = webrtc::JavaGlobalRef<jobject>(env, controller.obj());
}

AndroidAudioSessionStore::~AndroidAudioSessionStore() = default;

int AndroidAudioSessionStore::callController(const char* name, jmethodID method,
                                             const jvalue* arguments) {
  if (controller_.is_null() || method == nullptr) return errorResult(kErrNotInitialized);
  JNIEnv* env = webrtc::jni::AttachThreadToJvm();
  if (env == nullptr) return errorResult(kErrNotInitialized);
  env->CallVoidMethodA(controller_.obj(), method, arguments);
  return raised(env, name) ? errorResult(kErrFailed) : 0;
}

int AndroidAudioSessionStore::sendEvent(int event, int value) {
  jvalue arguments[2];
  arguments[0].i = event;
  arguments[1].i = value;
  return callController("sendEvent", send_event_, arguments);
}

int AndroidAudioSessionStore::applyAudioSessionConfiguration(
    const AudioSessionConfiguration& changes) {
  return base::applyAndroidAudioRouting(this, changes);
}

int AndroidAudioSessionStore::readAudioSessionConfiguration(AudioSessionConfiguration*) {
  return 0;
}

int AndroidAudioSessionStore::startAudioRoutingMonitoring() {
  const jvalue none[1] = {};
  return callController("startMonitoring", start_monitoring_, none);
}

int AndroidAudioSessionStore::stopAudioRoutingMonitoring() {
  const jvalue none[1] = {};
  return callController("stopMonitoring", stop_monitoring_, none);
}

}  // namespace rtc
}  // namespace qovix
