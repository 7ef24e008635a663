#include "sek_sdk/src/sys/android/android_rtc_bridge.h"

#include <android/log.h>

#include <atomic>
#include <memory>
#include <string>

#include "media_engine2/webrtc/modules/utility/source/jvm_android.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "sek_sdk/src/engine_adapter/base/audio_options.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/local_user_interface.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/sys/android/audio_routing_bridge.h"
#include "sek_sdk/src/sys/android/native_support.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kCommonUtility[] = "io/qovix/rtc2/internal/CommonUtility";
constexpr char kContextInfo[] = "io/qovix/rtc2/internal/CommonUtility$AndroidContextInfo";
constexpr char kActivityThread[] = "android/app/ActivityThread";

std::atomic<jclass> g_utility_class{nullptr};
std::atomic<jclass> g_info_class{nullptr};
std::atomic<jclass> g_activity_thread_class{nullptr};
std::atomic<jmethodID> g_get_context_info{nullptr};
std::atomic<jmethodID> g_current_activity_thread{nullptr};
std::atomic<jmethodID> g_get_application{nullptr};
std::atomic<jmethodID> g_info_getters[6];
std::atomic<jmethodID> g_get_local_host_list{nullptr};
std::atomic<jmethodID> g_utility_constructor{nullptr};
std::atomic<jmethodID> g_get_battery_life_percent{nullptr};

// A pending Java exception is printed, cleared and logged: the service
// survives a broken Java side.
bool raised(JNIEnv* env, const char* site) {
  if (!webrtc::jni::ClearPendingException(env, site)) return false;
  commons::log(commons::kLogError, "[AGS] java exception in %s", site);
  return true;
}

// The class, or null with the exception cleared when it cannot be found.
jclass lookUpClass(JNIEnv* env, const char* name, std::atomic<jclass>* cell) {
  jclass found = webrtc::LazyGetClass(env, name, cell);
  if (raised(env, name)) return nullptr;
  return found;
}

jmethodID lookUpMethod(JNIEnv* env, jclass clazz, const char* name, const char* signature,
                       std::atomic<jmethodID>* cell, bool is_static) {
  if (clazz == nullptr) return nullptr;
  jmethodID method = is_static ? webrtc::LazyGetStaticMethodId(env, clazz, name, signature, cell)
                               : webrtc::LazyGetMethodId(env, clazz, name, signature, cell);
  if (raised(env, name)) return nullptr;
  return method;
}

JNIEnv* attachedEnv() {
  return webrtc::jni::GetJvmIfInitialized() == nullptr ? nullptr : webrtc::jni::GetJniEnv();
}

}  // namespace

bool getContextInfo(JNIEnv* env, jobject context) {
  if (context == nullptr) {
    __android_log_write(ANDROID_LOG_ERROR, "qovix-jni", "Failed to staticInit, context null");
    return false;
  }
  if (env == nullptr) return false;
  webrtc::ScopedJniLocalFrame frame(env);
  jclass utility = lookUpClass(env, kCommonUtility, &g_utility_class);
  jmethodID query = lookUpMethod(
      env, utility, "getContextInfo",
      "(Landroid/content/Context;)Lio/qovix/rtc2/internal/CommonUtility$AndroidContextInfo;",
      &g_get_context_info, true);
  if (query == nullptr) return false;
  jobject info = env->CallStaticObjectMethod(utility, query, context);
  if (raised(env, "CommonUtility.getContextInfo") || info == nullptr) return false;

  platform::ContextFacts facts = platform::contextFacts();
  struct Getter {
    const char* name;
    std::string* fact;
  };
  const Getter getters[] = {
      {"getDevice", &facts.device},         {"getConfigDir", &facts.configDir},
      {"getDataDir", &facts.dataDir},       {"getPluginDir", &facts.pluginDir},
      {"getDeviceInfo", &facts.deviceInfo}, {"getSystemInfo", &facts.systemInfo}};
  jclass info_class = lookUpClass(env, kContextInfo, &g_info_class);
  for (size_t i = 0; i < sizeof(getters) / sizeof(getters[0]); ++i) {
    jmethodID getter = lookUpMethod(env, info_class, getters[i].name, "()Ljava/lang/String;",
                                    &g_info_getters[i], false);
    if (getter == nullptr) return false;
    auto text = static_cast<jstring>(env->CallObjectMethod(info, getter));
    if (raised(env, getters[i].name)) return false;
    if (text != nullptr) {
      *getters[i].fact = webrtc::JavaToStdString(env, text);
      env->DeleteLocalRef(text);
    }
  }
  platform::setContextFacts(facts);
  return true;
}

webrtc::JavaLocalRef<jobject> getApplicationContext(JNIEnv* env) {
  if (env == nullptr) return {};
  jclass activity_thread = lookUpClass(env, kActivityThread, &g_activity_thread_class);
  jmethodID current =
      lookUpMethod(env, activity_thread, "currentActivityThread", "()Landroid/app/ActivityThread;",
                   &g_current_activity_thread, true);
  jmethodID get_application =
      lookUpMethod(env, activity_thread, "getApplication", "()Landroid/app/Application;",
                   &g_get_application, false);
  if (current == nullptr || get_application == nullptr) return {};
  webrtc::JavaLocalRef<jobject> thread(env, env->CallStaticObjectMethod(activity_thread, current));
  if (raised(env, "ActivityThread.currentActivityThread") || thread.is_null()) return {};
  webrtc::JavaLocalRef<jobject> application(env,
                                            env->CallObjectMethod(thread.obj(), get_application));
  if (raised(env, "ActivityThread.getApplication")) return {};
  return application;
}

void* AndroidContextProvider::applicationContext() {
  JNIEnv* env = attachedEnv();
  if (env == nullptr) return nullptr;
  webrtc::JavaLocalRef<jobject> application = getApplicationContext(env);
  commons::MutexLock lock(&mutex_);
  application_ = webrtc::JavaGlobalRef<jobject>(env, application.obj());
  return application_.obj();
}

bool AndroidContextProvider::loadContextFacts(void* context) {
  return getContextInfo(attachedEnv(), static_cast<jobject>(context));
}

void AndroidContextProvider::initVmContext(void* context) {
  JNIEnv* env = attachedEnv();
  if (env == nullptr || context == nullptr) return;
  commons::MutexLock lock(&mutex_);
  if (vm_context_) return;
  vm_context_ = true;
  webrtc::JVM::Initialize(webrtc::jni::GetJvm(), static_cast<jobject>(context));
}

void AndroidContextProvider::releaseVmContext() {
  commons::MutexLock lock(&mutex_);
  if (!vm_context_) return;
  vm_context_ = false;
  webrtc::JVM::Uninitialize();
}

std::vector<std::string> getLocalHostList(JNIEnv* env) {
  std::vector<std::string> hosts;
  if (env == nullptr) return hosts;
  webrtc::ScopedJniLocalFrame frame(env);
  jclass utility = lookUpClass(env, kCommonUtility, &g_utility_class);
  jmethodID method = lookUpMethod(env, utility, "getLocalHostList", "()[Ljava/lang/String;",
                                  &g_get_local_host_list, true);
  if (method == nullptr) return hosts;
  auto list = static_cast<jobjectArray>(env->CallStaticObjectMethod(utility, method));
  if (javaRaisedTagged(env, kRtcAndroidBridgeTag, "getLocalHostList") || list == nullptr) {
    return hosts;
  }
  const jsize count = env->GetArrayLength(list);
  for (jsize i = 0; i < count; ++i) {
    auto element = static_cast<jstring>(env->GetObjectArrayElement(list, i));
    if (element == nullptr) continue;
    hosts.push_back(webrtc::JavaToStdString(env, element));
    env->DeleteLocalRef(element);
  }
  return hosts;
}

base::NetworkInfo toNetworkInfo(const MediaNetworkInfo& info) {
  base::NetworkInfo record;
  record.localIp4 = info.localIp4;
  record.gatewayIp4 = info.gatewayIp4;
  record.localIp6 = info.localIp6;
  record.dnsList = info.dnsList;
  record.gatewayIp6 = info.gatewayIp6;
  record.networkType = info.networkType;
  record.networkSubtype = info.networkSubtype;
  record.signalLevel = info.signalLevel;
  record.rssi = info.rssi;
  record.asu = info.asu;
  record.ssid = info.ssid;
  record.bssid = info.bssid;
  return record;
}

AndroidRtcBridge::AndroidRtcBridge(JNIEnv* env, base::BaseContext* base_context, jobject context,
                                   int engine_type)
    : context_(env, context), engine_type_(engine_type), base_context_(base_context) {
  webrtc::ScopedJniLocalFrame frame(env);
  jclass utility = lookUpClass(env, kCommonUtility, &g_utility_class);
  jmethodID constructor = lookUpMethod(env, utility, "<init>", "(Landroid/content/Context;J)V",
                                       &g_utility_constructor, false);
  if (constructor != nullptr) {
    jobject made = env->NewObject(utility, constructor, context, webrtc::JlongFromPointer(this));
    if (!javaRaisedTagged(env, kRtcAndroidBridgeTag, "CommonUtility") && made != nullptr) {
      common_utility_ = webrtc::JavaGlobalRef<jobject>(env, made);
    }
  }
  network_ = std::make_unique<NetworkInfoBridge>(env, common_utility_.obj(), this);
}

AndroidRtcBridge::~AndroidRtcBridge() {
  if (common_utility_.is_null()) return;
  disposeAfterPostedReports(webrtc::jni::AttachThreadToJvm(), {common_utility_.obj()});
}

AndroidRtcBridge* AndroidRtcBridge::fromHandle(jlong handle) {
  return webrtc::PointerFromJlong<AndroidRtcBridge>(handle);
}

bool AndroidRtcBridge::getNetworkInfo(base::NetworkInfo* info) {
  MediaNetworkInfo read;
  if (info == nullptr || !network_->getNetworkInfo(&read)) return false;
  *info = toNetworkInfo(read);
  return true;
}

std::vector<std::string> AndroidRtcBridge::getLocalHostList() {
  return rtc::getLocalHostList(attachedEnv());
}

int AndroidRtcBridge::getBatteryLifePercent() {
  if (common_utility_.is_null()) return errorResult(kErrNotInitialized);
  JNIEnv* env = attachedEnv();
  if (env == nullptr) return errorResult(kErrNotInitialized);
  webrtc::ScopedJniLocalFrame frame(env);
  jclass utility = lookUpClass(env, kCommonUtility, &g_utility_class);
  jmethodID method = lookUpMethod(env, utility, "getBatteryLifePercent", "()I",
                                  &g_get_battery_life_percent, false);
  if (method == nullptr) return errorResult(kErrFailed);
  const jint percent = env->CallIntMethod(common_utility_.obj(), method);
  if (javaRaisedTagged(env, kRtcAndroidBridgeTag, "getBatteryLifePercent")) {
    return errorResult(kErrFailed);
  }
  return percent;
}

int AndroidRtcBridge::batteryLevel() {
  const int percent = getBatteryLifePercent();
  return percent < 0 || percent > 100 ? base::kBatteryLevelUnknown : percent;
}

void applyRouteToRecordingConnection(base::QovixService* service, int routing) {
  if (service == nullptr) return;
  std::shared_ptr<IRtcConnection> connection = service->findConnectionByRecordingOrPlayout(true);
  auto* impl = dynamic_cast<RtcConnectionImpl*>(connection.get());
  IConnectionLocalUser* user = impl != nullptr ? impl->getLocalUser() : nullptr;
  ILocalUser* local = user != nullptr ? user->localUser() : nullptr;
  if (local == nullptr) return;
  AudioOptions options;
  options.audio_routing = routing;
  // The route is only a hint to the audio engine: a refusal changes nothing
  // here.
  local->setAudioOptions(options);
}

std::unique_ptr<base::AudioSessionStore> AndroidRtcBridge::makeAudioSessionStore() {
  JNIEnv* env = attachedEnv();
  if (env == nullptr) return nullptr;
  base::BaseContext* base_context = base_context_;
  return std::make_unique<AndroidAudioSessionStore>(env, context_.obj(), [base_context](int route) {
    applyRouteToRecordingConnection(base_context != nullptr ? base_context->service() : nullptr,
                                    route);
  });
}

int AndroidRtcBridge::notifyNetworkChange() { return network_->notifyNetworkChange(); }

void AndroidRtcBridge::onNetworkChanged(const MediaNetworkInfo& info) {
  commons::log(commons::kLogInfo, "%s notifyNetworkChange", kRtcAndroidBridgeTag);
  if (base_context_ == nullptr) return;
  // Null until the base context has initialised on the major worker.
  if (const std::shared_ptr<base::NetworkMonitor>& monitor = base_context_->networkMonitor()) {
    monitor->onNetworkChanged(toNetworkInfo(info));
  }
}

int AndroidRtcBridge::onAudioRoutingPhoneChanged(bool enable_audio, int event, int arg) {
  commons::log(commons::kLogInfo,
               "%s onAudioRoutingPhoneChanged enableAudio: %d, event: %d, arg:%d",
               kRtcAndroidBridgeTag, enable_audio ? 1 : 0, event, arg);
  base::AudioSessionStore* store =
      base_context_ != nullptr ? base_context_->audioSessionStore() : nullptr;
  if (store == nullptr) return errorResult(kErrNotInitialized);
  return store->sendEvent(event, arg);
}

void installAndroidRtcBridgeMaker() {
  base::setPlatformBridgeMaker(
      [](base::BaseContext* base_context) -> std::unique_ptr<base::RtcAndroidBridge> {
        JNIEnv* env = attachedEnv();
        if (env == nullptr || base_context == nullptr) return nullptr;
        webrtc::JavaLocalRef<jobject> application;
        auto context = static_cast<jobject>(base_context->config().context);
        if (context == nullptr) {
          application = getApplicationContext(env);
          context = application.obj();
        }
        if (context == nullptr) return nullptr;
        return std::make_unique<AndroidRtcBridge>(env, base_context, context,
                                                  base_context->config().engineType);
      });
}

namespace {

// The bridge object behind a Java object's native handle, on the major
// worker: getNativeHandle() of `object`, 0 once Java disposed it.
jlong nativeHandleOf(JNIEnv* env, jobject object) {
  webrtc::JavaLocalRef<jclass> clazz(env, env->GetObjectClass(object));
  jmethodID method = env->GetMethodID(clazz.obj(), "getNativeHandle", "()J");
  if (javaRaisedTagged(env, kRtcAndroidBridgeTag, "getNativeHandle lookup") || method == nullptr) {
    return 0;
  }
  const jlong handle = env->CallLongMethod(object, method);
  return javaRaisedTagged(env, kRtcAndroidBridgeTag, "getNativeHandle") ? 0 : handle;
}

// Posts `report(env, handle)` with a global reference to `thiz` (and to
// `extra`, may be null) to the major worker; both are released there.
template <typename Report>
void postReport(JNIEnv* env, jobject thiz, jobject extra, Report report) {
  std::shared_ptr<commons::BaseWorker> major = commons::majorWorker();
  if (!major) {
    commons::log(commons::kLogWarning, "%s report dropped: no major worker", kRtcAndroidBridgeTag);
    return;
  }
  auto self = std::make_shared<webrtc::JavaGlobalRef<jobject>>(env, thiz);
  auto argument = std::make_shared<webrtc::JavaGlobalRef<jobject>>(env, extra);
  major->asyncCall(QOVIX_FROM_HERE, [self, argument, report] {
    JNIEnv* task_env = webrtc::jni::AttachThreadToJvm();
    if (task_env == nullptr) return;
    webrtc::ScopedJniLocalFrame frame(task_env);
    report(task_env, self->obj(), argument->obj());
  });
}

}  // namespace

}  // namespace rtc
}  // namespace qovix

using qovix::rtc::AndroidAudioSessionStore;
using qovix::rtc::AndroidRtcBridge;

extern "C" {

JNIEXPORT void JNICALL Java_io_qovix_rtc2_internal_AudioRoutingController_nativeAudioRoutingChanged(
    JNIEnv* env, jobject thiz, jint routing) {
  qovix::rtc::postReport(env, thiz, nullptr, [routing](JNIEnv* task_env, jobject self, jobject) {
    const jlong handle = qovix::rtc::nativeHandleOf(task_env, self);
    if (handle != 0) AndroidAudioSessionStore::fromHandle(handle)->onAudioRoutingChanged(routing);
  });
}

JNIEXPORT void JNICALL Java_io_qovix_rtc2_internal_AudioRoutingController_nativeAudioRoutingError(
    JNIEnv* env, jobject thiz, jint err_code) {
  qovix::rtc::postReport(env, thiz, nullptr, [err_code](JNIEnv* task_env, jobject self, jobject) {
    const jlong handle = qovix::rtc::nativeHandleOf(task_env, self);
    if (handle != 0) AndroidAudioSessionStore::fromHandle(handle)->onAudioRoutingError(err_code);
  });
}

JNIEXPORT void JNICALL Java_io_qovix_rtc2_internal_CommonUtility_nativeAudioRoutingPhoneChanged(
    JNIEnv* env, jobject thiz, jboolean enable_audio, jint event, jint arg) {
  const bool enable = enable_audio != JNI_FALSE;
  qovix::rtc::postReport(
      env, thiz, nullptr, [enable, event, arg](JNIEnv* task_env, jobject self, jobject) {
        const jlong handle = qovix::rtc::nativeHandleOf(task_env, self);
        if (handle != 0) {
          AndroidRtcBridge::fromHandle(handle)->onAudioRoutingPhoneChanged(enable, event, arg);
        }
      });
}

JNIEXPORT void JNICALL Java_io_qovix_rtc2_internal_CommonUtility_nativeNotifyNetworkChange(
    JNIEnv* env, jobject thiz, jobject info) {
  if (info == nullptr) return;
  qovix::rtc::postReport(env, thiz, info, [](JNIEnv* task_env, jobject self, jobject java_info) {
    qovix::rtc::MediaNetworkInfo record;
    if (!qovix::rtc::readMediaNetworkInfo(task_env, java_info, &record)) return;
    const jlong handle = qovix::rtc::nativeHandleOf(task_env, self);
    if (handle != 0) AndroidRtcBridge::fromHandle(handle)->onNetworkChanged(record);
  });
}

}  // extern "C"
