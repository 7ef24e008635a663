// Classes and members looked up through the application class loader.

#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"

#include <atomic>
#include <thread>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"
#include "testing/jvm/test_jvm.h"

namespace webrtc {
namespace {

TEST(ClassLoaderTest, ClassesLoadThroughTheApplicationLoaderOnNativeThreads) {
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

TEST(ClassLoaderTest, RacingFirstLookupsShareOneCachedClassAndMethod) {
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

TEST(ClassLoaderDeathTest, JavaExceptionEndsTheProcessWithTheSiteText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        JNIEnv* env = qovix::testing::testJniEnv();
        GetClassFromLoader(env, "io/qovix/NoSuchClass");
      },
      "Check failed: !env->ExceptionCheck\\(\\)");
}

}  // namespace
}  // namespace webrtc
