#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"

namespace webrtc {
namespace jni {

namespace {

// Written once during load, before any other thread uses this file.
JavaVM* g_jvm = nullptr;
pthread_key_t g_jni_ptr;
pthread_once_t g_jni_ptr_once = PTHREAD_ONCE_INIT;

// Runs at the end of a thread this file attached, with its stored JNIEnv.
void ThreadDestructor(void* prev_jni_ptr) {
  JNIEnv* env = GetEnv();
  if (env == nullptr) return;  // the VM may already have dropped the thread
  RTC_CHECK(env == prev_jni_ptr) << "Detaching from another thread: " << prev_jni_ptr << ":" << env;
  jint status = g_jvm->DetachCurrentThread();
  RTC_CHECK(status == JNI_OK) << "Failed to detach thread: " << status;
  RTC_CHECK(!GetEnv()) << "Detaching was a successful no-op???";
}

void CreateJNIPtrKey() {
  RTC_CHECK(!pthread_key_create(&g_jni_ptr, &ThreadDestructor)) << "pthread_key_create";
}

}  // namespace

jint InitGlobalJniVariables(JavaVM* jvm) {
  RTC_CHECK(!g_jvm) << "InitGlobalJniVariables!";
  g_jvm = jvm;
  RTC_CHECK(g_jvm) << "InitGlobalJniVariables handed NULL?";
  RTC_CHECK(!pthread_once(&g_jni_ptr_once, &CreateJNIPtrKey)) << "pthread_once";
  JNIEnv* jni = nullptr;
  if (jvm->GetEnv(reinterpret_cast<void**>(&jni), kJniVersion) != JNI_OK) return -1;
  return kJniVersion;
}

void InitJniBase(JavaVM* jvm) {
  RTC_CHECK_GE(jni::InitGlobalJniVariables(jvm), 0);
  LoadAppClassLoader(GetEnv());
}

JavaVM* GetJvm() {
  RTC_CHECK(g_jvm) << "JNI_OnLoad failed to run?";
  return g_jvm;
}

JavaVM* GetJvmIfInitialized() { return g_jvm; }

JNIEnv* GetEnv() {
  void* env = nullptr;
  jint status = GetJvm()->GetEnv(&env, kJniVersion);
  RTC_CHECK(((env != nullptr) && (status == JNI_OK)) ||
            ((env == nullptr) && (status == JNI_EDETACHED)))
      << "Unexpected GetEnv return: " << status << ":" << env;
  return reinterpret_cast<JNIEnv*>(env);
}

namespace {

// Attaches the calling thread; null (no fatal check) when the VM refuses and
// `refusal_is_fatal` is false.
JNIEnv* AttachThread(bool refusal_is_fatal) {
  JNIEnv* jni = GetEnv();
  if (jni != nullptr) return jni;
  RTC_CHECK(!pthread_getspecific(g_jni_ptr)) << "TLS has a JNIEnv* but not attached?";

  char thread_name[17] = {0};
  std::string name;
  if (prctl(PR_GET_NAME, thread_name) != 0) {
    name = "<noname>";
  } else {
    name = thread_name;
  }
  char tid[21];
  int written = snprintf(tid, sizeof(tid), "%ld", static_cast<long>(syscall(SYS_gettid)));
  RTC_CHECK(written >= 0 && static_cast<size_t>(written) < sizeof(tid))
      << "Thread id is bigger than uint64??";
  name += " - ";
  name += tid;

  JavaVMAttachArgs args;
  args.version = kJniVersion;
  args.name = const_cast<char*>(name.c_str());
  args.group = nullptr;
  JNIEnv* env = nullptr;
  const jint attached = g_jvm->AttachCurrentThread(reinterpret_cast<void**>(&env), &args);
  if (attached != JNI_OK && !refusal_is_fatal) return nullptr;
  RTC_CHECK(attached == JNI_OK) << "Failed to attach thread " << name;
  RTC_CHECK(env) << "AttachCurrentThread handed back NULL!";
  RTC_CHECK(!pthread_setspecific(g_jni_ptr, env)) << "pthread_setspecific";
  return env;
}

}  // namespace

JNIEnv* AttachThreadToJvm() { return AttachThread(true); }

JNIEnv* AttachThreadToJvmIfAccepted() { return AttachThread(false); }

void DetachThreadFromJvm() {
  if (g_jvm == nullptr || pthread_getspecific(g_jni_ptr) == nullptr) return;
  RTC_CHECK(!pthread_setspecific(g_jni_ptr, nullptr)) << "pthread_setspecific";
  jint status = g_jvm->DetachCurrentThread();
  RTC_CHECK(status == JNI_OK) << "Failed to detach thread: " << status;
}

bool ClearPendingException(JNIEnv* env, const char* site) {
  if (env == nullptr || !env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  RTC_LOG(LS_ERROR) << "Java exception during " << site;
  return true;
}

}  // namespace jni
}  // namespace webrtc
