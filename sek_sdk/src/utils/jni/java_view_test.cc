// Java view handles against the embedded JVM.

#include "sek_sdk/src/utils/jni/java_view.h"

#include <cstdint>
#include <thread>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "sek_sdk/src/utils/jni/java_object_holder.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/jvm/test_jvm.h"

namespace qovix {
namespace commons {
namespace {

class JavaViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = qovix::testing::testJniEnv();
    initUtilities();
  }
  void TearDown() override { uninitUtilities(); }

  jobject newView() {
    jclass clazz = env_->FindClass("android/view/View");
    jobject view = env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "()V"));
    env_->DeleteLocalRef(clazz);
    return view;
  }

  // Drops the caller's local reference and collects until a Java weak
  // reference to the view has cleared.
  void dropAndCollect(jobject view) {
    jclass weak_class = env_->FindClass("java/lang/ref/WeakReference");
    jobject weak = env_->NewObject(
        weak_class, env_->GetMethodID(weak_class, "<init>", "(Ljava/lang/Object;)V"), view);
    jmethodID get = env_->GetMethodID(weak_class, "get", "()Ljava/lang/Object;");
    env_->DeleteLocalRef(view);
    jclass system = env_->FindClass("java/lang/System");
    jmethodID gc = env_->GetStaticMethodID(system, "gc", "()V");
    bool cleared = false;
    for (int i = 0; i < 100 && !cleared; ++i) {
      env_->CallStaticVoidMethod(system, gc);
      ASSERT_FALSE(env_->ExceptionCheck());
      jobject referent = env_->CallObjectMethod(weak, get);
      ASSERT_FALSE(env_->ExceptionCheck());
      cleared = referent == nullptr;
      env_->DeleteLocalRef(referent);
    }
    ASSERT_TRUE(cleared) << "the view was not collected";
    env_->DeleteLocalRef(system);
    env_->DeleteLocalRef(weak);
    env_->DeleteLocalRef(weak_class);
  }

  bool resolvesTo(void* handle, jobject view) {
    jobject resolved = resolveJavaView(handle);
    if (resolved == nullptr) return false;
    bool same = env_->IsSameObject(resolved, view);
    env_->DeleteGlobalRef(resolved);
    return same;
  }

  size_t tableSize() { return utilitiesContext()->objectTable->size(); }

  JNIEnv* env_ = nullptr;
};

TEST_F(JavaViewTest, AViewResolvesFromAnyThreadUnderOneHandle) {
  jobject view = newView();
  void* handle = registerJavaView(view);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(handle),
            static_cast<uint32_t>(javaIdentityHashCode(env_, view)));
  EXPECT_EQ(registerJavaView(view), handle);
  EXPECT_EQ(tableSize(), 1u);

  bool same = false;
  jobject shared_view = env_->NewGlobalRef(view);
  std::thread other([&] {
    jobject resolved = resolveJavaView(handle);
    JNIEnv* env = webrtc::jni::GetJniEnv();
    same = resolved != nullptr && env->IsSameObject(resolved, shared_view);
    if (resolved != nullptr) env->DeleteGlobalRef(resolved);
  });
  other.join();
  EXPECT_TRUE(same);
  env_->DeleteGlobalRef(shared_view);
  env_->DeleteLocalRef(view);
}

TEST_F(JavaViewTest, NothingIsRegisteredOrResolvedWithoutAView) {
  EXPECT_EQ(registerJavaView(nullptr), nullptr);
  EXPECT_EQ(tableSize(), 0u);
  EXPECT_EQ(resolveJavaView(nullptr), nullptr);
  EXPECT_EQ(resolveJavaView(reinterpret_cast<void*>(uintptr_t{12345})), nullptr);
}

TEST_F(JavaViewTest, ACollectedViewResolvesToNullAndLeavesTheTable) {
  jobject view = newView();
  void* handle = registerJavaView(view);
  ASSERT_NE(handle, nullptr);
  dropAndCollect(view);
  EXPECT_EQ(resolveJavaView(handle), nullptr);
  EXPECT_EQ(tableSize(), 0u);
}

TEST_F(JavaViewTest, ViewsSharingAnIdentityHashGetTheirOwnHandles) {
  jclass helper = env_->FindClass("io/qovix/testing/IdentityHashCollisions");
  ASSERT_NE(helper, nullptr);
  auto pair = static_cast<jobjectArray>(env_->CallStaticObjectMethod(
      helper, env_->GetStaticMethodID(helper, "findViewPair", "(I)[Landroid/view/View;"), 400000));
  ASSERT_FALSE(env_->ExceptionCheck());
  ASSERT_NE(pair, nullptr) << "no two views shared an identity hash";
  jobject first = env_->GetObjectArrayElement(pair, 0);
  jobject second = env_->GetObjectArrayElement(pair, 1);
  env_->DeleteLocalRef(pair);
  env_->DeleteLocalRef(helper);
  ASSERT_EQ(javaIdentityHashCode(env_, first), javaIdentityHashCode(env_, second));

  void* first_handle = registerJavaView(first);
  void* second_handle = registerJavaView(second);
  ASSERT_NE(first_handle, nullptr);
  ASSERT_NE(second_handle, nullptr);
  EXPECT_NE(first_handle, second_handle);
  EXPECT_TRUE(resolvesTo(first_handle, first));
  EXPECT_TRUE(resolvesTo(second_handle, second));
  // Each finds its own entry again, whichever comes first.
  EXPECT_EQ(registerJavaView(second), second_handle);
  EXPECT_EQ(registerJavaView(first), first_handle);

  // The first view's entry is dropped when met; the second keeps its handle.
  dropAndCollect(first);
  EXPECT_EQ(registerJavaView(second), second_handle);
  EXPECT_EQ(tableSize(), 1u);
  env_->DeleteLocalRef(second);
}

TEST_F(JavaViewTest, APendingExceptionIsClearedAndGivesNull) {
  jobject view = newView();
  void* handle = registerJavaView(view);
  ASSERT_NE(handle, nullptr);
  jclass error = env_->FindClass("java/lang/IllegalStateException");
  for (int call = 0; call < 2; ++call) {
    env_->ThrowNew(error, "left pending by the caller");
    if (call == 0) {
      EXPECT_EQ(registerJavaView(view), nullptr);
    } else {
      EXPECT_EQ(resolveJavaView(handle), nullptr);
    }
    EXPECT_FALSE(env_->ExceptionCheck());
  }
  EXPECT_TRUE(resolvesTo(handle, view));
  env_->DeleteLocalRef(error);
  env_->DeleteLocalRef(view);
}

TEST_F(JavaViewTest, NothingWorksWithoutTheRuntime) {
  jobject view = newView();
  void* handle = registerJavaView(view);
  ASSERT_NE(handle, nullptr);
  uninitUtilities();
  EXPECT_EQ(registerJavaView(view), nullptr);
  EXPECT_EQ(resolveJavaView(handle), nullptr);
  initUtilities();  // for TearDown
  env_->DeleteLocalRef(view);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
