#ifndef TESTING_JVM_JNI_TEST_H_
#define TESTING_JVM_JNI_TEST_H_

// A test on the embedded VM's main thread: the local references it makes are
// freed after it, and it must end with no Java exception pending.

#include <jni.h>

#include "gtest/gtest.h"
#include "testing/jvm/test_jvm.h"

namespace qovix {
namespace testing {

class JniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = testJniEnv();
    ASSERT_EQ(env_->PushLocalFrame(64), 0);
  }
  void TearDown() override {
    EXPECT_FALSE(env_->ExceptionCheck());
    env_->PopLocalFrame(nullptr);
  }

  JNIEnv* env_ = nullptr;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_JVM_JNI_TEST_H_
