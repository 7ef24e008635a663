// The audio device's JNI layer against the embedded JavaVM.

#include "media_engine2/webrtc/modules/utility/source/jvm_android.h"

#include <atomic>
#include <thread>

#include "gtest/gtest.h"
#include "testing/jvm/test_jvm.h"

namespace webrtc {
namespace {

constexpr char kAudioManager[] = "io/qovix/base/internal/voiceengine/WebRtcAudioManager";

struct CachedParameters {
  jint sample_rate = 0;
  jint output_channels = 0;
  jint input_channels = 0;
  jlong native = 0;
};
CachedParameters g_cached;

void JNICALL CacheAudioParameters(JNIEnv*, jobject, jint sample_rate, jint output_channels,
                                  jint input_channels, jboolean, jboolean, jboolean, jboolean,
                                  jboolean, jboolean, jboolean, jint, jint,
                                  jlong native_audio_manager) {
  g_cached = {sample_rate, output_channels, input_channels, native_audio_manager};
}

JNIEnv* CurrentEnv(JavaVM* vm) {
  void* env = nullptr;
  return vm->GetEnv(&env, JNI_VERSION_1_6) == JNI_OK ? static_cast<JNIEnv*>(env) : nullptr;
}

class JvmAndroidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = qovix::testing::testJniEnv();
    vm_ = qovix::testing::testJavaVm();
    jclass clazz = env_->FindClass("android/content/Context");
    jobject context =
        env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "(Ljava/lang/String;)V"),
                        env_->NewStringUTF("io.qovix.test"));
    JVM::Initialize(vm_, context);
    context_ = env_->NewGlobalRef(context);
  }
  void TearDown() override {
    JVM::Uninitialize();
    env_->DeleteGlobalRef(context_);
  }

  JNIEnv* env_ = nullptr;
  JavaVM* vm_ = nullptr;
  jobject context_ = nullptr;
};

TEST_F(JvmAndroidTest, ContextReachesContextUtils) {
  jclass utils = env_->FindClass("io/qovix/base/internal/ContextUtils");
  jmethodID get =
      env_->GetStaticMethodID(utils, "getApplicationContext", "()Landroid/content/Context;");
  jobject context = env_->CallStaticObjectMethod(utils, get);
  EXPECT_TRUE(env_->IsSameObject(context, context_));
}

TEST_F(JvmAndroidTest, RegisteredNativesAreCalledFromNewObjects) {
  std::unique_ptr<JNIEnvironment> environment = JVM::GetInstance()->environment();
  ASSERT_NE(environment, nullptr);
  static const JNINativeMethod kMethods[] = {
      {const_cast<char*>("nativeCacheAudioParameters"), const_cast<char*>("(IIIZZZZZZZIIJ)V"),
       reinterpret_cast<void*>(&CacheAudioParameters)},
  };
  std::unique_ptr<NativeRegistration> registration =
      environment->RegisterNatives(kAudioManager, kMethods, 1);
  // The native object's full 64-bit address reaches Java and comes back.
  const jlong native = static_cast<jlong>(0x7FFF123456789ABCll);
  std::unique_ptr<GlobalRef> manager = registration->NewObject("<init>", "(J)V", native);
  EXPECT_EQ(g_cached.sample_rate, 48000);
  EXPECT_EQ(g_cached.output_channels, 1);
  EXPECT_EQ(g_cached.native, native);
  EXPECT_TRUE(manager->CallBooleanMethod(registration->GetMethodId("init", "()Z")));
  EXPECT_FALSE(
      manager->CallBooleanMethod(registration->GetMethodId("isLowLatencyOutputSupported", "()Z")));
  manager->CallVoidMethod(registration->GetMethodId("dispose", "()V"));

  JavaClass build_info =
      JVM::GetInstance()->GetClass("io/qovix/base/internal/voiceengine/BuildInfo");
  EXPECT_EQ(build_info.CallStaticIntMethod(build_info.GetStaticMethodId("getSdkVersion", "()I")),
            29);

  // Only the GlobalRef keeps the new object: no local reference was left.
  jweak weak = env_->NewWeakGlobalRef(manager->object());
  manager.reset();
  jclass system = env_->FindClass("java/lang/System");
  env_->CallStaticVoidMethod(system, env_->GetStaticMethodID(system, "gc", "()V"));
  ASSERT_FALSE(env_->ExceptionCheck());
  EXPECT_TRUE(env_->IsSameObject(weak, nullptr));
  env_->DeleteWeakGlobalRef(weak);
}

TEST_F(JvmAndroidTest, UnattachedThreadGetsNoEnvironmentUntilItAttaches) {
  bool no_environment = false;
  bool attached_inside = false;
  bool detached_after = false;
  std::thread worker([&] {
    no_environment = JVM::GetInstance()->environment() == nullptr;
    {
      AttachCurrentThreadIfNeeded scope;
      attached_inside = CurrentEnv(vm_) != nullptr && JVM::GetInstance()->environment() != nullptr;
    }
    detached_after = CurrentEnv(vm_) == nullptr;
  });
  worker.join();
  EXPECT_TRUE(no_environment);
  EXPECT_TRUE(attached_inside);
  EXPECT_TRUE(detached_after);
}

TEST_F(JvmAndroidTest, ScopeOnAnAttachedThreadNeitherAttachesNorDetaches) {
  JNIEnv* before = CurrentEnv(vm_);
  { AttachCurrentThreadIfNeeded scope; }
  EXPECT_EQ(CurrentEnv(vm_), before);
}

TEST_F(JvmAndroidTest, UninitializeTwiceOnlyLogs) {
  JVM::Uninitialize();
  EXPECT_EQ(JVM::GetInstance(), nullptr);
  JVM::Uninitialize();
  JVM::Initialize(vm_);  // for TearDown
  EXPECT_NE(JVM::GetInstance(), nullptr);
}

TEST_F(JvmAndroidTest, UnknownClassIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(JVM::GetInstance()->environment()->RegisterNatives("java/lang/String", nullptr, 0),
               "Unable to find class in lookup table");
}

}  // namespace
}  // namespace webrtc
