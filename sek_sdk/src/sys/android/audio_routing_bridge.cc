#include "sek_sdk/src/sys/android/audio_routing_bridge.h"

#include <android/log.h>

#include <memory>
#include <utility>

#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "sek_sdk/src/main/core/audio/audio_device_manager.h"
#include "sek_sdk/src/sys/android/native_support.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/system/device_info.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kCommonUtilityClass[] = "io/qovix/rtc2/internal/CommonUtility";
// The longest the destruction waits for route reports already posted.
constexpr int kDisposeWaitMs = 2000;

bool raised(JNIEnv* env, const char* site) {
  return javaRaisedTagged(env, kRtcAndroidBridgeTag, site);
}

// The answer of a static CommonUtility method taking the context, or
// `fallback` when Java cannot give one.
template <typename Call>
auto callUtilityStatic(const char* name, const char* signature, Call call,
                       decltype(call(nullptr, nullptr, nullptr)) fallback) {
  JNIEnv* env = webrtc::jni::AttachThreadToJvm();
  if (env == nullptr) return fallback;
  webrtc::JavaLocalRef<jclass> clazz(env, env->FindClass(kCommonUtilityClass));
  if (raised(env, kCommonUtilityClass) || clazz.is_null()) return fallback;
  jmethodID method = env->GetStaticMethodID(clazz.obj(), name, signature);
  if (raised(env, name) || method == nullptr) return fallback;
  auto answer = call(env, clazz.obj(), method);
  if (raised(env, name)) return fallback;
  return answer;
}

}  // namespace

void disposeAfterPostedReports(JNIEnv* env, const std::vector<jobject>& objects) {
  struct Pending {
    commons::Mutex mutex;
    bool done GUARDED_BY(mutex) = false;
    std::vector<webrtc::JavaGlobalRef<jobject>> objects;
  };
  auto pending = std::make_shared<Pending>();
  for (jobject object : objects) {
    if (object != nullptr) pending->objects.emplace_back(env, object);
  }
  if (pending->objects.empty()) return;
  auto dispose = [pending] {
    commons::MutexLock lock(&pending->mutex);
    if (pending->done) return 0;
    pending->done = true;
    JNIEnv* task_env = webrtc::jni::AttachThreadToJvm();
    for (const webrtc::JavaGlobalRef<jobject>& object : pending->objects) {
      webrtc::JavaLocalRef<jclass> clazz(task_env, task_env->GetObjectClass(object.obj()));
      jmethodID method = task_env->GetMethodID(clazz.obj(), "dispose", "()V");
      if (raised(task_env, "dispose lookup") || method == nullptr) continue;
      task_env->CallVoidMethod(object.obj(), method);
      raised(task_env, "dispose");
    }
    return 0;
  };
  std::shared_ptr<commons::BaseWorker> major = commons::majorWorker();
  if (major && major->syncCall(QOVIX_FROM_HERE, dispose, kDisposeWaitMs).status ==
                   commons::SyncCallStatus::kRan) {
    return;
  }
  // No worker, or it is stuck: the handles must read 0 before the native
  // side goes away.
  dispose();
}

AndroidAudioSessionStore::AndroidAudioSessionStore(JNIEnv* env, jobject context,
                                                   std::function<void(int)> apply_route)
    : context_(env, context), apply_route_(std::move(apply_route)) {
  webrtc::JavaLocalRef<jclass> clazz(env, env->FindClass(kAudioRoutingControllerClass));
  if (raised(env, "FindClass AudioRoutingController") || clazz.is_null()) return;
  jmethodID constructor = env->GetMethodID(clazz.obj(), "<init>", "(Landroid/content/Context;J)V");
  jmethodID initialize = env->GetMethodID(clazz.obj(), "initialize", "()I");
  send_event_ = env->GetMethodID(clazz.obj(), "sendEvent", "(II)V");
  start_monitoring_ = env->GetMethodID(clazz.obj(), "startMonitoring", "()V");
  stop_monitoring_ = env->GetMethodID(clazz.obj(), "stopMonitoring", "()V");
  query_routing_ = env->GetMethodID(clazz.obj(), "queryCurrentAudioRouting", "()I");
  if (raised(env, "AudioRoutingController methods") || constructor == nullptr ||
      initialize == nullptr) {
    return;
  }
  webrtc::JavaLocalRef<jobject> controller(
      env, env->NewObject(clazz.obj(), constructor, context, webrtc::JlongFromPointer(this)));
  if (raised(env, "AudioRoutingController") || controller.is_null()) return;
  controller_ = webrtc::JavaGlobalRef<jobject>(env, controller.obj());
  const jint answer = env->CallIntMethod(controller_.obj(), initialize);
  if (raised(env, "AudioRoutingController.initialize") || answer != 0) {
    // The store stays usable: routing events still go to the controller.
    __android_log_write(ANDROID_LOG_ERROR, "qovix-jni",
                        "Failed to initialize audio routing controller");
  }
}

AndroidAudioSessionStore::~AndroidAudioSessionStore() {
  if (controller_.is_null()) return;
  disposeAfterPostedReports(webrtc::jni::AttachThreadToJvm(), {controller_.obj()});
}

AndroidAudioSessionStore* AndroidAudioSessionStore::fromHandle(jlong handle) {
  return webrtc::PointerFromJlong<AndroidAudioSessionStore>(handle);
}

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

int AndroidAudioSessionStore::collectDeviceFacts() {
  const bool simulator = callUtilityStatic(
      "isSimulator", "()Z",
      [](JNIEnv* env, jclass clazz, jmethodID method) {
        return env->CallStaticBooleanMethod(clazz, method) != JNI_FALSE;
      },
      false);
  const int version = callUtilityStatic(
      "getAndroidVersion", "()I",
      [](JNIEnv* env, jclass clazz, jmethodID method) {
        return static_cast<int>(env->CallStaticIntMethod(clazz, method));
      },
      0);
  const int routing = queryCurrentAudioRouting();
  commons::deviceInfo().update([&](commons::DeviceInfo& device) {
    device.simulator = simulator;
    device.androidVersion = version;
    device.audioRouting = routing;
  });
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

bool AndroidAudioSessionStore::isSpeakerphoneEnabled() {
  jobject context = context_.obj();
  return callUtilityStatic(
      "isSpeakerphoneEnabled", "(Landroid/content/Context;)I",
      [context](JNIEnv* env, jclass clazz, jmethodID method) {
        return env->CallStaticIntMethod(clazz, method, context) != 0;
      },
      false);
}

bool AndroidAudioSessionStore::isApplicationInForeground() {
  jobject context = context_.obj();
  return callUtilityStatic(
      "isAppInForeground", "(Landroid/content/Context;)Z",
      [context](JNIEnv* env, jclass clazz, jmethodID method) {
        return env->CallStaticBooleanMethod(clazz, method, context) != JNI_FALSE;
      },
      true);
}

int AndroidAudioSessionStore::queryCurrentAudioRouting() {
  if (controller_.is_null() || query_routing_ == nullptr) return -1;
  JNIEnv* env = webrtc::jni::AttachThreadToJvm();
  if (env == nullptr) return -1;
  const jint routing = env->CallIntMethod(controller_.obj(), query_routing_);
  return raised(env, "queryCurrentAudioRouting") ? -1 : routing;
}

void AndroidAudioSessionStore::onAudioRoutingChanged(int routing) {
  commons::log(commons::kLogInfo, "%s onAudioRoutingChanged routing: %d", kRtcAndroidBridgeTag,
               routing);
  if (apply_route_) apply_route_(routing);
  reportAudioRoutingChanged(routing);
  // The observers of the audio device (the audio device managers among
  // them) hear it through the device's own list.
  notifyPlatformAudioRouting(routing);
}

void AndroidAudioSessionStore::onAudioRoutingError(int err_code) {
  commons::log(commons::kLogInfo, "%s onAudioRoutingError errCode: %d", kRtcAndroidBridgeTag,
               err_code);
  reportAudioRoutingError(err_code);
  notifyPlatformAudioRoutingError(err_code);
}

}  // namespace rtc
}  // namespace qovix
