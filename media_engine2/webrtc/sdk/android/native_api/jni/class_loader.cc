#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"

#include <algorithm>
#include <string>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"

namespace webrtc {

namespace {

struct ClassLoaderRecord {
  jobject loader;
  jclass loader_class;
  jmethodID load_method;
};

// Written once during load; read without locks afterwards.
ClassLoaderRecord* g_class_loader = nullptr;

std::atomic<jclass> g_web_rtc_class_loader_class{nullptr};
std::atomic<jmethodID> g_get_class_loader_method{nullptr};

}  // namespace

void LoadAppClassLoader(JNIEnv* env) {
  RTC_CHECK(g_class_loader == nullptr);
  jclass clazz =
      LazyGetClass(env, "io/qovix/base/internal/WebRtcClassLoader", &g_web_rtc_class_loader_class);
  jmethodID get_loader = LazyGetStaticMethodId(env, clazz, "getClassLoader", "()Ljava/lang/Object;",
                                               &g_get_class_loader_method);
  jobject local_loader = env->CallStaticObjectMethod(clazz, get_loader);
  CHECK_EXCEPTION(env);
  auto* record = new ClassLoaderRecord();
  record->loader = env->NewGlobalRef(local_loader);
  env->DeleteLocalRef(local_loader);
  jclass loader_class = env->FindClass("java/lang/ClassLoader");
  CHECK_EXCEPTION(env);
  record->loader_class = static_cast<jclass>(env->NewGlobalRef(loader_class));
  env->DeleteLocalRef(loader_class);
  record->load_method =
      env->GetMethodID(record->loader_class, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
  CHECK_EXCEPTION(env);
  g_class_loader = record;
}

JavaLocalRef<jclass> GetClassFromLoader(JNIEnv* env, const char* name) {
  if (g_class_loader == nullptr) return JavaLocalRef<jclass>(env, env->FindClass(name));
  std::string dotted(name);
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  JavaLocalRef<jstring> j_name = NativeToJavaStdString(env, dotted);
  jobject clazz =
      env->CallObjectMethod(g_class_loader->loader, g_class_loader->load_method, j_name.obj());
  CHECK_EXCEPTION(env);
  return JavaLocalRef<jclass>(env, static_cast<jclass>(clazz));
}

jclass LazyGetClass(JNIEnv* env, const char* name, std::atomic<jclass>* cell) {
  jclass value = cell->load(std::memory_order_acquire);
  if (value != nullptr) return value;
  JavaLocalRef<jclass> clazz = GetClassFromLoader(env, name);
  RTC_CHECK(!clazz.is_null()) << name;
  auto global = static_cast<jclass>(env->NewGlobalRef(clazz.obj()));
  jclass expected = nullptr;
  if (cell->compare_exchange_strong(expected, global, std::memory_order_acq_rel)) return global;
  // Another thread stored first; its reference stays in the cell.
  env->DeleteGlobalRef(global);
  return expected;
}

namespace {

jmethodID LazyGetId(JNIEnv* env, jclass clazz, const char* name, const char* signature,
                    std::atomic<jmethodID>* cell, bool is_static) {
  jmethodID value = cell->load(std::memory_order_acquire);
  if (value != nullptr) return value;
  jmethodID id = is_static ? env->GetStaticMethodID(clazz, name, signature)
                           : env->GetMethodID(clazz, name, signature);
  CHECK_EXCEPTION(env) << "error during GetMethodID: " << name << ", " << signature;
  RTC_CHECK(id) << name << ", " << signature;
  cell->store(id, std::memory_order_seq_cst);
  return id;
}

}  // namespace

jmethodID LazyGetMethodId(JNIEnv* env, jclass clazz, const char* name, const char* signature,
                          std::atomic<jmethodID>* cell) {
  return LazyGetId(env, clazz, name, signature, cell, false);
}

jmethodID LazyGetStaticMethodId(JNIEnv* env, jclass clazz, const char* name, const char* signature,
                                std::atomic<jmethodID>* cell) {
  return LazyGetId(env, clazz, name, signature, cell, true);
}

}  // namespace webrtc
