// A pass-through channel proxy in front of the Android handler, in the
// embedded JavaVM (-Xcheck:jni): the proxy's records reach Java onEvent from
// the callback worker and read back with Java's own record reader.

#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/engine/channel_proxy.h"
#include "sek_sdk/src/sys/android/rtc_engine_android.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/jvm/jni_test.h"

namespace qovix {
namespace rtc {
namespace {

using Lines = std::vector<std::string>;

class ChannelProxyJniTest : public qovix::testing::JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    commons::initUtilities();
    jclass clazz = env_->FindClass("io/qovix/rtc2/internal/RtcEngineImpl");
    java_engine_ = env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "()V"));
    holder_ = std::make_unique<RtcEngineAndroid>(env_, java_engine_, nullptr);
    handler_ = std::make_unique<JavaEventHandler>(holder_.get());
  }
  void TearDown() override {
    handler_.reset();
    holder_.reset();
    commons::uninitUtilities();
    JniTest::TearDown();
  }
  void flushCallbacks() {
    std::shared_ptr<commons::BaseWorker> worker = commons::processCallbackWorker();
    ASSERT_TRUE(worker);
    worker->flushTasks(QOVIX_FROM_HERE);
  }
  Lines javaEvents() {
    jclass clazz = env_->GetObjectClass(java_engine_);
    jobject list = env_->CallObjectMethod(
        java_engine_, env_->GetMethodID(clazz, "takeEvents", "()Ljava/util/List;"));
    EXPECT_FALSE(env_->ExceptionCheck());
    jclass list_class = env_->FindClass("java/util/List");
    jint size = env_->CallIntMethod(list, env_->GetMethodID(list_class, "size", "()I"));
    Lines lines;
    for (jint i = 0; i < size; ++i) {
      auto text = static_cast<jstring>(env_->CallObjectMethod(
          list, env_->GetMethodID(list_class, "get", "(I)Ljava/lang/Object;"), i));
      const char* chars = env_->GetStringUTFChars(text, nullptr);
      lines.emplace_back(chars);
      env_->ReleaseStringUTFChars(text, chars);
      env_->DeleteLocalRef(text);
    }
    env_->DeleteLocalRef(list_class);
    env_->DeleteLocalRef(list);
    env_->DeleteLocalRef(clazz);
    return lines;
  }
  // Java's reading of the record at `index` of the records Java received.
  std::string javaDecode(jint index, int id) {
    jclass clazz = env_->GetObjectClass(java_engine_);
    jobject records =
        env_->GetObjectField(java_engine_, env_->GetFieldID(clazz, "records", "Ljava/util/List;"));
    jclass list_class = env_->FindClass("java/util/List");
    jobject record = env_->CallObjectMethod(
        records, env_->GetMethodID(list_class, "get", "(I)Ljava/lang/Object;"), index);
    EXPECT_FALSE(env_->ExceptionCheck());
    jclass reader = env_->FindClass("io/qovix/testing/EventRecordReader");
    auto text = static_cast<jstring>(env_->CallStaticObjectMethod(
        reader, env_->GetStaticMethodID(reader, "decode", "(I[B)Ljava/lang/String;"), id, record));
    EXPECT_FALSE(env_->ExceptionCheck());
    const char* chars = env_->GetStringUTFChars(text, nullptr);
    std::string out(chars);
    env_->ReleaseStringUTFChars(text, chars);
    for (jobject ref : {static_cast<jobject>(text), static_cast<jobject>(reader), record,
                        static_cast<jobject>(list_class), records, static_cast<jobject>(clazz)}) {
      env_->DeleteLocalRef(ref);
    }
    return out;
  }

  jobject java_engine_ = nullptr;
  std::unique_ptr<RtcEngineAndroid> holder_;
  std::unique_ptr<JavaEventHandler> handler_;
};

TEST_F(ChannelProxyJniTest, PassThroughRecordsReachJavaAndDecodeThere) {
  {
    ChannelProxy proxy(ChannelProxyDeps(), nullptr, handler_.get(), true, true);
    const std::string data(2000, 'z');
    proxy.onStreamMessage("42", 3, data.data(), data.size());
    proxy.onError(17, "x");
    proxy.onNetworkTypeChanged(5);
    proxy.onTokenPrivilegeDidExpire();
    flushCallbacks();
  }
  EXPECT_EQ(javaEvents(),
            (Lines{"onEvent:14009:2012", "onEvent:101:9", "onEvent:14031:6", "onEvent:1108:null"}));
  EXPECT_EQ(javaDecode(0, 14009), "42|3|2000");
  EXPECT_EQ(javaDecode(1, 101), "17|x");
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
