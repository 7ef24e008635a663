// Ownership of Java references and handles of native objects.

#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"

#include "gtest/gtest.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "testing/jvm/test_jvm.h"

namespace webrtc {
namespace {

void CollectGarbage(JNIEnv* env) {
  jclass system = env->FindClass("java/lang/System");
  jmethodID gc = env->GetStaticMethodID(system, "gc", "()V");
  env->CallStaticVoidMethod(system, gc);
  env->DeleteLocalRef(system);
}

TEST(ScopedJavaRefTest, GlobalReferencesAreReleasedByTheirHolders) {
  JNIEnv* env = qovix::testing::testJniEnv();
  jobject weak = nullptr;
  {
    JavaLocalRef<jobject> local = IntToJavaInteger(env, 123456789);
    weak = env->NewWeakGlobalRef(local.obj());
    JavaGlobalRef<jobject> global(env, local.obj());
    local.Reset();
    JavaGlobalRef<jobject> moved(std::move(global));
    EXPECT_TRUE(global.is_null());  // NOLINT(bugprone-use-after-move): the moved-from state
    CollectGarbage(env);
    EXPECT_FALSE(JavaRefIsNull(env, weak)) << "the global reference keeps it alive";
  }
  CollectGarbage(env);
  EXPECT_TRUE(JavaRefIsNull(env, weak));
  env->DeleteWeakGlobalRef(weak);
}

TEST(ScopedJavaRefTest, HandlesKeepEveryBitOfThePointer) {
#if UINTPTR_MAX > 0xFFFFFFFFu
  const uintptr_t address = static_cast<uintptr_t>(0xFFFF800012345678ull);
  auto* pointer = reinterpret_cast<int*>(address);
  const jlong handle = JlongFromPointer(pointer);
  EXPECT_EQ(static_cast<uint64_t>(handle), 0xFFFF800012345678ull);
  EXPECT_EQ(PointerFromJlong<int>(handle), pointer);
#endif
  // A 32-bit target keeps libraries and heaps above 2 GiB.
  auto* low = reinterpret_cast<int*>(static_cast<uintptr_t>(0x00000000F0000000ull));
  EXPECT_EQ(JlongFromPointer(low), static_cast<jlong>(0xF0000000ll)) << "no sign extension";
  EXPECT_EQ(PointerFromJlong<int>(JlongFromPointer(low)), low);
}

}  // namespace
}  // namespace webrtc
