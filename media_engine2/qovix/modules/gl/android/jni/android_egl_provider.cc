#include "media_engine2/qovix/modules/gl/android/jni/android_egl_provider.h"

#include <atomic>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"

namespace webrtc {
namespace jni {

namespace {

constexpr char kProviderClass[] = "io/qovix/rtc2/gl/EglBaseProvider";

std::atomic<jobject> g_egl_provider{nullptr};
std::atomic<jclass> g_provider_class{nullptr};
std::atomic<jmethodID> g_instance{nullptr};
std::atomic<jmethodID> g_get_context{nullptr};

}  // namespace

bool InitGlobalEglProvider(JNIEnv* env) {
  RTC_CHECK(g_egl_provider.load() == nullptr) << "InitGlobalEglProvider!";
  jclass clazz = LazyGetClass(env, kProviderClass, &g_provider_class);
  jmethodID instance = LazyGetStaticMethodId(env, clazz, "instance",
                                             "()Lio/qovix/rtc2/gl/EglBaseProvider;", &g_instance);
  JavaLocalRef<jobject> provider(env, env->CallStaticObjectMethod(clazz, instance));
  if (ClearPendingException(env, "EglBaseProvider.instance")) return false;
  if (provider.is_null()) {
    RTC_LOG(LS_ERROR) << "InitGlobalEglProvider handed NULL?";
    return false;
  }
  g_egl_provider.store(env->NewGlobalRef(provider.obj()));
  return true;
}

JavaLocalRef<jobject> GetLocalEglBaseContext(JNIEnv* env) {
  jobject provider = g_egl_provider.load();
  if (provider == nullptr) {
    RTC_LOG(LS_ERROR) << "InitGlobalEglProvider forgot to run?";
    return JavaLocalRef<jobject>();
  }
  jclass clazz = LazyGetClass(env, kProviderClass, &g_provider_class);
  jmethodID get_context =
      LazyGetMethodId(env, clazz, "getLocalEglBaseContext",
                      "()Lio/qovix/base/internal/video/EglBase$Context;", &g_get_context);
  JavaLocalRef<jobject> context(env, env->CallObjectMethod(provider, get_context));
  if (ClearPendingException(env, "EglBaseProvider.getLocalEglBaseContext")) {
    return JavaLocalRef<jobject>();
  }
  return context;
}

}  // namespace jni
}  // namespace webrtc
