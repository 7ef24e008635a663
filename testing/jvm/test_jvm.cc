#include "testing/jvm/test_jvm.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "media_engine2/webrtc/sdk/android/src/jni/register_natives.h"

namespace qovix {
namespace testing {

namespace {

bool g_check_jni = true;

JavaVM* createVm() {
  std::string class_path = std::string("-Djava.class.path=") + QOVIX_PLATFORM_JAR;
  JavaVMOption options[] = {
      {const_cast<char*>(class_path.c_str()), nullptr},
      {const_cast<char*>("-Xmx64m"), nullptr},
      {const_cast<char*>("-XX:+UseSerialGC"), nullptr},
      {const_cast<char*>("-XX:TieredStopAtLevel=1"), nullptr},
      {const_cast<char*>("-Xcheck:jni"), nullptr},
  };
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_6;
  // The check is the last option, left out when not wanted.
  args.nOptions = sizeof(options) / sizeof(options[0]) - (g_check_jni ? 0 : 1);
  args.options = options;
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
    std::fprintf(stderr, "JNI_CreateJavaVM failed\n");
    std::abort();
  }
  // What JNI_OnLoad does: the JNI base first, then the natives (which the
  // product library exports by name and the test binary registers).
  webrtc::jni::InitJniBase(vm);
  webrtc::jni::RegisterBaseNatives(env);
  return vm;
}

}  // namespace

void useUncheckedTestJvm() { g_check_jni = false; }

JavaVM* testJavaVm() {
  static JavaVM* vm = createVm();
  return vm;
}

JNIEnv* testJniEnv() {
  testJavaVm();
  return webrtc::jni::GetJniEnv();
}

const char* javaThreadNameForTesting(JNIEnv* env, char* buffer, int size) {
  jclass thread_class = env->FindClass("java/lang/Thread");
  jmethodID current = env->GetStaticMethodID(thread_class, "currentThread", "()Ljava/lang/Thread;");
  jmethodID get_name = env->GetMethodID(thread_class, "getName", "()Ljava/lang/String;");
  jobject thread = env->CallStaticObjectMethod(thread_class, current);
  auto name = static_cast<jstring>(env->CallObjectMethod(thread, get_name));
  const char* utf = env->GetStringUTFChars(name, nullptr);
  std::snprintf(buffer, static_cast<size_t>(size), "%s", utf);
  env->ReleaseStringUTFChars(name, utf);
  env->DeleteLocalRef(name);
  env->DeleteLocalRef(thread);
  env->DeleteLocalRef(thread_class);
  return buffer;
}

}  // namespace testing
}  // namespace qovix
