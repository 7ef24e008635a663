#include "sek_sdk/src/sys/android/native_support.h"

#include <set>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

RtcEngineAndroid* engineHolder(jlong handle) {
  RtcEngineAndroid* holder = RtcEngineAndroid::fromHandle(handle);
  return holder != nullptr && holder->engine() != nullptr ? holder : nullptr;
}

bool javaRaised(JNIEnv* env, const char* site) {
  return javaRaisedTagged(env, kRtcEngineAndroidTag, site);
}

bool javaRaisedTagged(JNIEnv* env, const char* tag, const char* site) {
  if (env == nullptr || !env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  static commons::Mutex mutex;
  static std::set<std::string>* logged_sites = new std::set<std::string>();
  bool first = false;
  {
    commons::MutexLock lock(&mutex);
    first = logged_sites->insert(std::string(tag) + " " + site).second;
  }
  if (first) {
    commons::log(commons::kLogError, "%s Java exception at %s", tag, site);
  }
  return true;
}

jstring newJavaString(JNIEnv* env, const char* text, const char* site) {
  if (text == nullptr) return nullptr;
  jstring result = env->NewStringUTF(text);
  if (javaRaised(env, site)) return nullptr;
  return result;
}

}  // namespace rtc
}  // namespace qovix
