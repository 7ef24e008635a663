// Java objects in the object table through their holders.

#include "sek_sdk/src/utils/jni/java_object_holder.h"

#include <memory>
#include <thread>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "sek_sdk/src/utils/object/object_table.h"
#include "testing/jvm/test_jvm.h"

namespace qovix {
namespace commons {
namespace {

class JavaObjectHolderTest : public ::testing::Test {
 protected:
  void SetUp() override { env_ = qovix::testing::testJniEnv(); }

  jobject newObject() {
    jclass clazz = env_->FindClass("java/lang/Object");
    jobject obj = env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "()V"));
    env_->DeleteLocalRef(clazz);
    return obj;
  }
  void collectGarbage() {
    jclass system = env_->FindClass("java/lang/System");
    env_->CallStaticVoidMethod(system, env_->GetStaticMethodID(system, "gc", "()V"));
    env_->DeleteLocalRef(system);
  }

  JNIEnv* env_ = nullptr;
};

TEST_F(JavaObjectHolderTest, TableKeepsOnlyAWeakFormAndLooksUpWhileTheObjectLives) {
  ObjectTable table(nullptr);
  jobject obj = newObject();
  const auto hash = static_cast<uint32_t>(javaIdentityHashCode(env_, obj));
  std::unique_ptr<JavaObjectHolder> holder(JavaObjectHolder::create(obj, hash));
  EXPECT_EQ(holder->identity(), hash);
  EXPECT_EQ(holder->kind(), kObjectKindJava);
  const uint32_t handle = table.add(std::unique_ptr<ObjectRef>(holder->counterpart()));
  ASSERT_NE(handle, 0u);

  // Found from another thread, which the holder attaches on need.
  bool same_object = false;
  std::thread other([&] {
    std::unique_ptr<ObjectRef> found = table.find(handle);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->identity(), hash);
    auto* strong = static_cast<JavaObjectHolder*>(found.get());
    jobject extra = javaNewGlobalRef(strong);
    JNIEnv* env = webrtc::jni::GetJniEnv();
    same_object = env->IsSameObject(extra, holder->object());
    env->DeleteGlobalRef(extra);
  });
  other.join();
  EXPECT_TRUE(same_object);

  // Once only the table names it, the object is collected and forgotten.
  env_->DeleteLocalRef(obj);
  holder.reset();
  collectGarbage();
  EXPECT_EQ(table.find(handle), nullptr);
  EXPECT_EQ(table.size(), 0u);
}

TEST_F(JavaObjectHolderTest, TwoHoldersOfOneObjectShareItsIdentity) {
  jobject obj = newObject();
  jobject other = newObject();
  const int hash = javaIdentityHashCode(env_, obj);
  EXPECT_EQ(javaIdentityHashCode(env_, obj), hash);
  std::unique_ptr<JavaObjectHolder> a(JavaObjectHolder::create(obj, static_cast<uint32_t>(hash)));
  std::unique_ptr<JavaObjectHolder> b(
      JavaObjectHolder::create(obj, static_cast<uint32_t>(javaIdentityHashCode(env_, obj))));
  EXPECT_EQ(a->identity(), b->identity());
  EXPECT_TRUE(env_->IsSameObject(a->object(), b->object()));
  EXPECT_FALSE(env_->IsSameObject(a->object(), other));
}

TEST_F(JavaObjectHolderTest, HolderOfNullHasNoReferenceAndNoCounterpart) {
  std::unique_ptr<JavaObjectHolder> holder(JavaObjectHolder::create(nullptr, 7));
  EXPECT_EQ(holder->object(), nullptr);
  EXPECT_EQ(holder->counterpart(), nullptr);
  EXPECT_EQ(javaNewGlobalRef(holder.get()), nullptr);
  EXPECT_EQ(holder->identity(), 7u);
}

TEST_F(JavaObjectHolderTest, HolderReleasesItsGlobalReference) {
  jobject obj = newObject();
  jweak weak = env_->NewWeakGlobalRef(obj);
  std::unique_ptr<JavaObjectHolder> holder(JavaObjectHolder::create(obj, 1));
  std::unique_ptr<ObjectRef> weak_form(holder->counterpart());
  env_->DeleteLocalRef(obj);
  collectGarbage();
  EXPECT_FALSE(env_->IsSameObject(weak, nullptr));
  holder.reset();
  collectGarbage();
  EXPECT_TRUE(env_->IsSameObject(weak, nullptr));
  EXPECT_EQ(weak_form->counterpart(), nullptr) << "collected object";
  env_->DeleteWeakGlobalRef(weak);
}

TEST(JavaObjectHolderWithoutJavaTest, NothingIsReferenced) {
  ASSERT_EQ(webrtc::jni::GetJvmIfInitialized(), nullptr);
  int marker = 0;
  std::unique_ptr<JavaObjectHolder> holder(
      JavaObjectHolder::create(reinterpret_cast<jobject>(&marker), 3));
  EXPECT_EQ(holder->object(), nullptr);
  EXPECT_EQ(holder->counterpart(), nullptr);
  EXPECT_EQ(javaIdentityHashCode(nullptr, nullptr), 0);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
