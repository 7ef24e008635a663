#include "media_engine2/webrtc/modules/utility/source/jvm_android.h"

#include <cstdarg>
#include <cstring>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"

namespace webrtc {

namespace {

JVM* g_jvm = nullptr;

struct LoadedClass {
  const char* name;
  jclass clazz;
};

// Preloaded on the initialising thread, where FindClass sees the
// application's classes.
LoadedClass loaded_classes[] = {
    {"io/qovix/base/internal/voiceengine/BuildInfo", nullptr},
    {"io/qovix/base/internal/voiceengine/WebRtcAudioManager", nullptr},
    {"io/qovix/base/internal/voiceengine/WebRtcAudioRecord", nullptr},
    {"io/qovix/base/internal/voiceengine/WebRtcAudioTrack", nullptr},
};

JNIEnv* GetEnvOf(JavaVM* jvm) {
  void* env = nullptr;
  jint status = jvm->GetEnv(&env, JNI_VERSION_1_6);
  RTC_CHECK(((env != NULL) && (status == JNI_OK)) || ((env == NULL) && (status == JNI_EDETACHED)))
      << "Unexpected GetEnv return: " << status << ":" << env;
  return reinterpret_cast<JNIEnv*>(env);
}

jclass FindClassGuarded(JNIEnv* jni, const char* name) {
  jclass c = jni->FindClass(name);
  CHECK_EXCEPTION(jni) << "Error during FindClass: " << name;
  RTC_CHECK(c) << name;
  return c;
}

jmethodID GetMethodIdGuarded(JNIEnv* jni, jclass c, const char* name, const char* signature) {
  jmethodID m = jni->GetMethodID(c, name, signature);
  CHECK_EXCEPTION(jni) << "Error during GetMethodID: " << name << ", " << signature;
  RTC_CHECK(m) << name << ", " << signature;
  return m;
}

jmethodID GetStaticMethodIdGuarded(JNIEnv* jni, jclass c, const char* name, const char* signature) {
  jmethodID m = jni->GetStaticMethodID(c, name, signature);
  CHECK_EXCEPTION(jni) << "Error during GetStaticMethodID: " << name << ", " << signature;
  RTC_CHECK(m) << name << ", " << signature;
  return m;
}

jobject NewGlobalRefGuarded(JNIEnv* jni, jobject o) {
  jobject ret = jni->NewGlobalRef(o);
  CHECK_EXCEPTION(jni) << "Error during NewGlobalRef";
  RTC_CHECK(ret);
  return ret;
}

void DeleteGlobalRefGuarded(JNIEnv* jni, jobject o) {
  jni->DeleteGlobalRef(o);
  CHECK_EXCEPTION(jni) << "Error during DeleteGlobalRef";
}

void LoadClasses(JNIEnv* jni) {
  RTC_LOG(LS_INFO) << "LoadClasses:";
  for (auto& c : loaded_classes) {
    jclass local = FindClassGuarded(jni, c.name);
    RTC_LOG(LS_INFO) << "name: " << c.name;
    CHECK_EXCEPTION(jni) << "Error during FindClass: " << c.name;
    auto global = static_cast<jclass>(jni->NewGlobalRef(local));
    CHECK_EXCEPTION(jni) << "Error during NewGlobalRef: " << c.name;
    RTC_CHECK(global) << c.name;
    c.clazz = global;
    jni->DeleteLocalRef(local);
  }
}

void FreeClassReferences(JNIEnv* jni) {
  for (auto& c : loaded_classes) {
    // A thread without an environment cannot delete; the class then stays.
    if (c.clazz != nullptr && jni != nullptr) jni->DeleteGlobalRef(c.clazz);
    c.clazz = nullptr;
  }
}

jclass LookUpClass(const char* name) {
  for (auto& c : loaded_classes) {
    if (std::strcmp(c.name, name) == 0) return c.clazz;
  }
  return nullptr;
}

}  // namespace

AttachCurrentThreadIfNeeded::AttachCurrentThreadIfNeeded() {
  RTC_LOG(LS_INFO) << "AttachCurrentThreadIfNeeded::ctor";
  JVM* instance = JVM::GetInstance();
  JavaVM* jvm = instance == nullptr ? nullptr : instance->jvm();
  RTC_CHECK(jvm);
  if (GetEnvOf(jvm) != nullptr) return;
  RTC_LOG(LS_INFO) << "Attaching thread to JVM";
  JNIEnv* jni = nullptr;
  jint ret = jvm->AttachCurrentThread(reinterpret_cast<void**>(&jni), nullptr);
  attached_ = (ret == JNI_OK);
}

AttachCurrentThreadIfNeeded::~AttachCurrentThreadIfNeeded() {
  RTC_LOG(LS_INFO) << "AttachCurrentThreadIfNeeded::dtor";
  if (!attached_) return;
  RTC_LOG(LS_INFO) << "Detaching thread from JVM";
  jint res = JVM::GetInstance()->jvm()->DetachCurrentThread();
  RTC_CHECK(res == JNI_OK) << "DetachCurrentThread failed: " << res;
}

GlobalRef::GlobalRef(JNIEnv* jni, jobject object)
    : jni_(jni), j_object_(NewGlobalRefGuarded(jni, object)) {
  RTC_LOG(LS_INFO) << "GlobalRef::ctor";
}

GlobalRef::~GlobalRef() {
  RTC_LOG(LS_INFO) << "GlobalRef::dtor";
  DeleteGlobalRefGuarded(jni_, j_object_);
}

jboolean GlobalRef::CallBooleanMethod(jmethodID method_id, ...) {
  va_list args;
  va_start(args, method_id);
  jboolean res = jni_->CallBooleanMethodV(j_object_, method_id, args);
  va_end(args);
  CHECK_EXCEPTION(jni_) << "Error during CallBooleanMethod";
  return res;
}

jint GlobalRef::CallIntMethod(jmethodID method_id, ...) {
  va_list args;
  va_start(args, method_id);
  jint res = jni_->CallIntMethodV(j_object_, method_id, args);
  va_end(args);
  CHECK_EXCEPTION(jni_) << "Error during CallIntMethod";
  return res;
}

void GlobalRef::CallVoidMethod(jmethodID method_id, ...) {
  va_list args;
  va_start(args, method_id);
  jni_->CallVoidMethodV(j_object_, method_id, args);
  va_end(args);
  CHECK_EXCEPTION(jni_) << "Error during CallVoidMethod";
}

jmethodID JavaClass::GetMethodId(const char* name, const char* signature) {
  return GetMethodIdGuarded(jni_, j_class_, name, signature);
}

jmethodID JavaClass::GetStaticMethodId(const char* name, const char* signature) {
  return GetStaticMethodIdGuarded(jni_, j_class_, name, signature);
}

jint JavaClass::CallStaticIntMethod(jmethodID method_id, ...) {
  va_list args;
  va_start(args, method_id);
  jint res = jni_->CallStaticIntMethodV(j_class_, method_id, args);
  va_end(args);
  CHECK_EXCEPTION(jni_) << "Error during CallStaticIntMethod";
  return res;
}

NativeRegistration::NativeRegistration(JNIEnv* jni, jclass clazz) : JavaClass(jni, clazz) {
  RTC_LOG(LS_INFO) << "NativeRegistration::ctor";
}

NativeRegistration::~NativeRegistration() {
  RTC_LOG(LS_INFO) << "NativeRegistration::dtor";
  jni_->UnregisterNatives(j_class_);
  CHECK_EXCEPTION(jni_) << "Error during UnregisterNatives";
}

std::unique_ptr<GlobalRef> NativeRegistration::NewObject(const char* name, const char* signature,
                                                         ...) {
  RTC_LOG(LS_INFO) << "NativeRegistration::NewObject";
  va_list args;
  va_start(args, signature);
  jobject obj =
      jni_->NewObjectV(j_class_, GetMethodIdGuarded(jni_, j_class_, name, signature), args);
  va_end(args);
  CHECK_EXCEPTION(jni_) << "Error during NewObjectV";
  auto ref = std::make_unique<GlobalRef>(jni_, obj);
  jni_->DeleteLocalRef(obj);
  return ref;
}

JNIEnvironment::JNIEnvironment(JNIEnv* jni) : jni_(jni) {
  RTC_LOG(LS_INFO) << "JNIEnvironment::ctor";
}

JNIEnvironment::~JNIEnvironment() { RTC_LOG(LS_INFO) << "JNIEnvironment::dtor"; }

std::unique_ptr<NativeRegistration> JNIEnvironment::RegisterNatives(const char* name,
                                                                    const JNINativeMethod* methods,
                                                                    int num_methods) {
  RTC_LOG(LS_INFO) << "JNIEnvironment::RegisterNatives: " << name;
  jclass clazz = LookUpClass(name);
  RTC_CHECK(clazz != nullptr) << "Unable to find class in lookup table";
  jni_->RegisterNatives(clazz, methods, num_methods);
  CHECK_EXCEPTION(jni_) << "Error during RegisterNatives";
  return std::make_unique<NativeRegistration>(jni_, clazz);
}

void JVM::Initialize(JavaVM* jvm) {
  RTC_LOG(LS_INFO) << "JVM::Initialize";
  RTC_CHECK(!g_jvm);
  g_jvm = new JVM(jvm);
}

void JVM::Initialize(JavaVM* jvm, jobject context) {
  Initialize(jvm);
  JNIEnv* jni = g_jvm->jni();
  jclass context_utils = FindClassGuarded(jni, "io/qovix/base/internal/ContextUtils");
  jmethodID initialize =
      GetStaticMethodIdGuarded(jni, context_utils, "initialize", "(Landroid/content/Context;)V");
  jni->CallStaticVoidMethod(context_utils, initialize, context);
  CHECK_EXCEPTION(jni) << "Error during CallStaticVoidMethod";
  jni->DeleteLocalRef(context_utils);
}

void JVM::Uninitialize() {
  RTC_LOG(LS_INFO) << "JVM::Uninitialize";
  if (g_jvm == nullptr) return;
  delete g_jvm;
  g_jvm = nullptr;
}

JVM* JVM::GetInstance() { return g_jvm; }

JVM::JVM(JavaVM* jvm) : jvm_(jvm) {
  RTC_LOG(LS_INFO) << "JVM::JVM";
  RTC_CHECK(jni()) << "AttachCurrentThread() must be called on this thread.";
  LoadClasses(jni());
}

JVM::~JVM() {
  RTC_LOG(LS_INFO) << "JVM::~JVM";
  FreeClassReferences(jni());
}

JNIEnv* JVM::jni() const { return GetEnvOf(jvm_); }

std::unique_ptr<JNIEnvironment> JVM::environment() {
  RTC_LOG(LS_INFO) << "JVM::environment";
  JNIEnv* jni = GetEnvOf(jvm_);
  if (jni == nullptr) {
    RTC_LOG(LS_ERROR) << "AttachCurrentThread() has not been called on this thread";
    return nullptr;
  }
  return std::make_unique<JNIEnvironment>(jni);
}

JavaClass JVM::GetClass(const char* name) {
  RTC_LOG(LS_INFO) << "JVM::GetClass: " << name;
  jclass clazz = LookUpClass(name);
  RTC_CHECK(clazz != nullptr) << "Unable to find class in lookup table";
  return JavaClass(jni(), clazz);
}

}  // namespace webrtc
