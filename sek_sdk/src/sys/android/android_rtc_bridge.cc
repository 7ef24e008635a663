#include "sek_sdk/src/sys/android/android_rtc_bridge.h"

#include <android/log.h>

#include <atomic>
#include <string>

#include "media_engine2/webrtc/modules/utility/source/jvm_android.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "sek_sdk/src/utils/log/logger.h"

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

}  // namespace rtc
}  // namespace qovix
