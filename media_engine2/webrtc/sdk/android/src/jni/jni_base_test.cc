// The JNI base against the embedded JavaVM: thread attachment, the
// application class loader, cached lookups and reference ownership.

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"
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

void CollectGarbage(JNIEnv* env) {
  jclass system = env->FindClass("java/lang/System");
  jmethodID gc = env->GetStaticMethodID(system, "gc", "()V");
  env->CallStaticVoidMethod(system, gc);
  env->DeleteLocalRef(system);
}

TEST(JniBaseTest, CreatingThreadStaysAttachedAndKeepsItsEnvironment) {
  JNIEnv* env = qovix::testing::testJniEnv();
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(jni::GetEnv(), env);
  EXPECT_EQ(jni::GetJniEnv(), env);
  EXPECT_EQ(jni::GetJvm(), qovix::testing::testJavaVm());
}

TEST(JniBaseTest, NativeThreadAttachesOnceUnderItsNameAndDetachesAtExit) {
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

TEST(JniBaseTest, LongThreadNamesArriveCutByTheKernel) {
  qovix::testing::testJniEnv();
  std::string java_name;
  std::thread worker([&] {
    prctl(PR_SET_NAME, "AVeryLongThreadNameIndeed");
    java_name = JavaThreadName(jni::GetJniEnv());
  });
  worker.join();
  EXPECT_EQ(java_name.rfind("AVeryLongThread - ", 0), 0u) << java_name;
}

TEST(JniBaseTest, ThreadAttachedByOthersIsNotDetached) {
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

TEST(JniBaseTest, ClassesLoadThroughTheApplicationLoaderOnNativeThreads) {
  qovix::testing::testJniEnv();
  bool found_nested = false;
  bool found_track = false;
  bool same_as_main = false;
  JNIEnv* main_env = jni::GetJniEnv();
  JavaLocalRef<jclass> local_class =
      GetClassFromLoader(main_env, "io/qovix/base/internal/voiceengine/WebRtcAudioTrack");
  JavaGlobalRef<jclass> main_class(main_env, local_class.obj());
  std::thread worker([&] {
    JNIEnv* env = jni::GetJniEnv();
    JavaLocalRef<jclass> track =
        GetClassFromLoader(env, "io/qovix/base/internal/voiceengine/WebRtcAudioTrack");
    found_track = !track.is_null();
    same_as_main = env->IsSameObject(track.obj(), main_class.obj());
    JavaLocalRef<jclass> nested =
        GetClassFromLoader(env, "io/qovix/base/internal/NetworkMonitorAutoDetect$ConnectionType");
    found_nested = !nested.is_null();
  });
  worker.join();
  EXPECT_FALSE(main_class.is_null());
  EXPECT_TRUE(found_track);
  EXPECT_TRUE(same_as_main);
  EXPECT_TRUE(found_nested);
}

TEST(JniBaseTest, RacingFirstLookupsShareOneCachedClassAndMethod) {
  qovix::testing::testJniEnv();
  static std::atomic<jclass> class_cell{nullptr};
  static std::atomic<jmethodID> method_cell{nullptr};
  jclass seen[4] = {};
  jmethodID ids[4] = {};
  std::atomic<int> ready{0};
  std::thread threads[4];
  for (int i = 0; i < 4; ++i) {
    threads[i] = std::thread([&, i] {
      JNIEnv* env = jni::GetJniEnv();
      ready.fetch_add(1);
      while (ready.load() < 4) {
      }
      seen[i] = LazyGetClass(env, "io/qovix/utils/SqliteWrapper", &class_cell);
      ids[i] = LazyGetMethodId(env, seen[i], "touch", "(Ljava/lang/String;)Z", &method_cell);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i], class_cell.load());
    EXPECT_EQ(ids[i], method_cell.load());
  }
  EXPECT_NE(class_cell.load(), nullptr);
}

TEST(JniBaseTest, GlobalReferencesAreReleasedByTheirHolders) {
  JNIEnv* env = qovix::testing::testJniEnv();
  jobject weak = nullptr;
  {
    JavaLocalRef<jobject> local = IntToJavaInteger(env, 123456789);
    weak = env->NewWeakGlobalRef(local.obj());
    JavaGlobalRef<jobject> global(env, local.obj());
    local.Reset();
    JavaGlobalRef<jobject> moved(std::move(global));
    EXPECT_TRUE(global.is_null());
    CollectGarbage(env);
    EXPECT_FALSE(JavaRefIsNull(env, weak)) << "the global reference keeps it alive";
  }
  CollectGarbage(env);
  EXPECT_TRUE(JavaRefIsNull(env, weak));
  env->DeleteWeakGlobalRef(weak);
}

TEST(JniBaseTest, HandlesKeepAllSixtyFourBits) {
  const uintptr_t address = static_cast<uintptr_t>(0xFFFF800012345678ull);
  auto* pointer = reinterpret_cast<int*>(address);
  const jlong handle = JlongFromPointer(pointer);
  EXPECT_EQ(static_cast<uint64_t>(handle), 0xFFFF800012345678ull);
  EXPECT_EQ(PointerFromJlong<int>(handle), pointer);
  auto* low = reinterpret_cast<int*>(static_cast<uintptr_t>(0x00000000F0000000ull));
  EXPECT_EQ(JlongFromPointer(low), static_cast<jlong>(0xF0000000ll)) << "no sign extension";
}

TEST(JniBaseDeathTest, JavaExceptionEndsTheProcessWithTheSiteText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        JNIEnv* env = qovix::testing::testJniEnv();
        GetClassFromLoader(env, "io/qovix/NoSuchClass");
      },
      "Check failed: !env->ExceptionCheck\\(\\)");
}

TEST(JniBaseDeathTest, SecondInitialisationIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(jni::InitJniBase(qovix::testing::testJavaVm()), "InitGlobalJniVariables!");
}

}  // namespace
}  // namespace webrtc
