// Thread attachment to the embedded JavaVM.

#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "testing/jvm/test_jvm.h"

namespace webrtc {
namespace {

std::string JavaThreadName(JNIEnv* env) {
  char buffer[128];
  return qovix::testing::javaThreadNameForTesting(env, buffer, sizeof(buffer));
}

// Threads of the VM's main thread group: attached native threads join it.
jint ActiveJavaThreads(JNIEnv* env) {
  jclass thread_class = env->FindClass("java/lang/Thread");
  jmethodID active = env->GetStaticMethodID(thread_class, "activeCount", "()I");
  jint count = env->CallStaticIntMethod(thread_class, active);
  env->DeleteLocalRef(thread_class);
  return count;
}

TEST(JvmTest, CreatingThreadStaysAttachedAndKeepsItsEnvironment) {
  JNIEnv* env = qovix::testing::testJniEnv();
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(jni::GetEnv(), env);
  EXPECT_EQ(jni::GetJniEnv(), env);
  EXPECT_EQ(jni::GetJvm(), qovix::testing::testJavaVm());
}

TEST(JvmTest, NativeThreadAttachesOnceUnderItsNameAndDetachesAtExit) {
  JNIEnv* main_env = qovix::testing::testJniEnv();
  const jint before = ActiveJavaThreads(main_env);
  std::string java_name;
  long tid = 0;
  bool same_env = false;
  bool unattached_before = false;
  jint during = 0;
  std::thread worker([&] {
    prctl(PR_SET_NAME, "DecodingThread");
    tid = static_cast<long>(syscall(SYS_gettid));
    unattached_before = jni::GetEnv() == nullptr;
    JNIEnv* first = jni::GetJniEnv();
    JNIEnv* second = jni::GetJniEnv();
    same_env = first != nullptr && first == second && jni::GetEnv() == first;
    java_name = JavaThreadName(first);
    during = ActiveJavaThreads(first);
  });
  worker.join();
  EXPECT_TRUE(unattached_before);
  EXPECT_TRUE(same_env);
  EXPECT_EQ(java_name, "DecodingThread - " + std::to_string(tid));
  EXPECT_EQ(during, before + 1);
  // The key's destructor detached the thread when it ended.
  EXPECT_EQ(ActiveJavaThreads(main_env), before);
}

TEST(JvmTest, LongThreadNamesArriveCutByTheKernel) {
  qovix::testing::testJniEnv();
  std::string java_name;
  std::thread worker([&] {
    prctl(PR_SET_NAME, "AVeryLongThreadNameIndeed");
    java_name = JavaThreadName(jni::GetJniEnv());
  });
  worker.join();
  EXPECT_EQ(java_name.rfind("AVeryLongThread - ", 0), 0u) << java_name;
}

TEST(JvmTest, ThreadAttachedByOthersIsNotDetached) {
  JavaVM* vm = qovix::testing::testJavaVm();
  bool still_attached = false;
  bool same_env = false;
  std::thread worker([&] {
    JNIEnv* own = nullptr;
    ASSERT_EQ(vm->AttachCurrentThread(reinterpret_cast<void**>(&own), nullptr), JNI_OK);
    same_env = jni::GetJniEnv() == own;
    still_attached = jni::GetEnv() == own;
    // This thread's attacher detaches it; the JNI base left no key behind.
    vm->DetachCurrentThread();
  });
  worker.join();
  EXPECT_TRUE(same_env);
  EXPECT_TRUE(still_attached);
}

TEST(JvmDeathTest, SecondInitialisationIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(jni::InitJniBase(qovix::testing::testJavaVm()), "InitGlobalJniVariables!");
}

}  // namespace
}  // namespace webrtc
