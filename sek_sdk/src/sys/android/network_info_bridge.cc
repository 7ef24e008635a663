#include "sek_sdk/src/sys/android/network_info_bridge.h"

#include <utility>

#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "NetworkInfoBridge";

bool raised(JNIEnv* env, const char* site) {
  if (!webrtc::jni::ClearPendingException(env, site)) return false;
  commons::log(commons::kLogError, "%s: java exception in %s", kTag, site);
  return true;
}

// The method, or null with the exception cleared.
jmethodID methodOf(JNIEnv* env, jclass clazz, const char* name, const char* signature) {
  jmethodID method = env->GetMethodID(clazz, name, signature);
  if (raised(env, name)) return nullptr;
  return method;
}

bool readText(JNIEnv* env, jobject object, jclass clazz, const char* getter, std::string* out) {
  jmethodID method = methodOf(env, clazz, getter, "()Ljava/lang/String;");
  if (method == nullptr) return false;
  webrtc::JavaLocalRef<jstring> text(env,
                                     static_cast<jstring>(env->CallObjectMethod(object, method)));
  if (raised(env, getter)) return false;
  out->clear();
  if (!text.is_null()) *out = webrtc::JavaToStdString(env, text.obj());
  return true;
}

bool readInt(JNIEnv* env, jobject object, jclass clazz, const char* getter, int32_t* out) {
  jmethodID method = methodOf(env, clazz, getter, "()I");
  if (method == nullptr) return false;
  jint value = env->CallIntMethod(object, method);
  if (raised(env, getter)) return false;
  *out = value;
  return true;
}

bool readTextList(JNIEnv* env, jobject object, jclass clazz, const char* getter,
                  std::vector<std::string>* out) {
  jmethodID method = methodOf(env, clazz, getter, "()Ljava/util/ArrayList;");
  if (method == nullptr) return false;
  webrtc::JavaLocalRef<jobject> list(env, env->CallObjectMethod(object, method));
  if (raised(env, getter)) return false;
  out->clear();
  if (list.is_null()) return true;
  for (const webrtc::JavaLocalRef<jobject>& element : webrtc::JavaIterableView(env, list.obj())) {
    out->push_back(element.is_null()
                       ? std::string()
                       : webrtc::JavaToStdString(env, static_cast<jstring>(element.obj())));
  }
  return !raised(env, getter);
}

}  // namespace

bool readMediaNetworkInfo(JNIEnv* env, jobject info, MediaNetworkInfo* out) {
  if (env == nullptr || info == nullptr || out == nullptr) return false;
  webrtc::ScopedJniLocalFrame frame(env);
  jclass clazz = env->GetObjectClass(info);
  MediaNetworkInfo read;
  bool ok = readText(env, info, clazz, "getLocalIp4", &read.localIp4) &&
            readText(env, info, clazz, "getGatewayIp4", &read.gatewayIp4) &&
            readText(env, info, clazz, "getLocalIp6", &read.localIp6) &&
            readText(env, info, clazz, "getGatewayIp6", &read.gatewayIp6) &&
            readTextList(env, info, clazz, "getDnsList", &read.dnsList) &&
            readInt(env, info, clazz, "getNetworkType", &read.networkType) &&
            readInt(env, info, clazz, "getNetworkSubtype", &read.networkSubtype) &&
            readInt(env, info, clazz, "getSignalLevel", &read.signalLevel) &&
            readInt(env, info, clazz, "getRssi", &read.rssi) &&
            readInt(env, info, clazz, "getAsu", &read.asu) &&
            readText(env, info, clazz, "getSsid", &read.ssid) &&
            readText(env, info, clazz, "getBssid", &read.bssid);
  if (!ok) return false;
  *out = std::move(read);
  return true;
}

NetworkInfoBridge::NetworkInfoBridge(JNIEnv* env, jobject common_utility, INetworkChangeSink* sink)
    : common_utility_(env, common_utility), sink_(sink) {}

bool NetworkInfoBridge::getNetworkInfo(MediaNetworkInfo* out) {
  if (common_utility_.is_null()) return false;
  JNIEnv* env = webrtc::jni::GetJvmIfInitialized() == nullptr ? nullptr : webrtc::jni::GetJniEnv();
  if (env == nullptr) return false;
  webrtc::ScopedJniLocalFrame frame(env);
  jclass clazz = env->GetObjectClass(common_utility_.obj());
  jmethodID method = methodOf(env, clazz, "getNetworkInfo",
                              "()Lio/qovix/rtc2/internal/CommonUtility$MediaNetworkInfo;");
  if (method == nullptr) return false;
  jobject info = env->CallObjectMethod(common_utility_.obj(), method);
  if (raised(env, "CommonUtility.getNetworkInfo")) return false;
  return readMediaNetworkInfo(env, info, out);
}

int NetworkInfoBridge::notifyNetworkChange() {
  MediaNetworkInfo info;
  if (!getNetworkInfo(&info)) return errorResult(kErrFailed);
  commons::log(commons::kLogInfo, "%s notifyNetworkChange", kTag);
  if (sink_ != nullptr) sink_->onNetworkChanged(info);
  return 0;
}

}  // namespace rtc
}  // namespace qovix
