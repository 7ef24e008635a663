// The pull network refresh against the embedded JavaVM (-Xcheck:jni) with the
// CommonUtility stand-in.

#include "sek_sdk/src/sys/android/network_info_bridge.h"

#include <jni.h>

#include <vector>

#include "gtest/gtest.h"
#include "testing/jvm/test_jvm.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kUtility[] = "io/qovix/rtc2/internal/CommonUtility";
constexpr char kNetworkInfo[] = "io/qovix/rtc2/internal/CommonUtility$MediaNetworkInfo";
constexpr char kNetworkInfoType[] = "Lio/qovix/rtc2/internal/CommonUtility$MediaNetworkInfo;";

class RecordingSink : public INetworkChangeSink {
 public:
  void onNetworkChanged(const MediaNetworkInfo& info) override { changes.push_back(info); }
  std::vector<MediaNetworkInfo> changes;
};

class NetworkInfoBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = qovix::testing::testJniEnv();
    ASSERT_EQ(env_->PushLocalFrame(64), 0);
    jclass utility = env_->FindClass(kUtility);
    utility_ = env_->NewObject(utility, env_->GetMethodID(utility, "<init>", "()V"));
    setNext(nullptr, nullptr);
  }
  void TearDown() override {
    setNext(nullptr, nullptr);
    EXPECT_FALSE(env_->ExceptionCheck());
    env_->PopLocalFrame(nullptr);
  }

  void setNext(jobject info, const char* error) {
    jclass utility = env_->FindClass(kUtility);
    env_->SetStaticObjectField(
        utility, env_->GetStaticFieldID(utility, "nextNetworkInfo", kNetworkInfoType), info);
    jobject exception = nullptr;
    if (error != nullptr) {
      jclass clazz = env_->FindClass("java/lang/IllegalStateException");
      exception =
          env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "(Ljava/lang/String;)V"),
                          env_->NewStringUTF(error));
    }
    env_->SetStaticObjectField(
        utility,
        env_->GetStaticFieldID(utility, "nextNetworkError", "Ljava/lang/RuntimeException;"),
        exception);
  }
  void setText(jobject object, const char* field, const char* value) {
    jclass clazz = env_->GetObjectClass(object);
    env_->SetObjectField(object, env_->GetFieldID(clazz, field, "Ljava/lang/String;"),
                         value != nullptr ? env_->NewStringUTF(value) : nullptr);
  }
  void setInt(jobject object, const char* field, int value) {
    jclass clazz = env_->GetObjectClass(object);
    env_->SetIntField(object, env_->GetFieldID(clazz, field, "I"), value);
  }
  // A MediaNetworkInfo on Wi-Fi; `dns` null leaves the list null.
  jobject makeInfo(const std::vector<const char*>* dns) {
    jclass clazz = env_->FindClass(kNetworkInfo);
    jobject info = env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "()V"));
    setText(info, "localIp4", "192.168.1.20");
    setText(info, "gatewayIp4", "192.168.1.1");
    setText(info, "localIp6", nullptr);
    setText(info, "ssid", "home");
    setInt(info, "networkType", 2);
    setInt(info, "networkSubtype", 13);
    setInt(info, "signalLevel", 3);
    setInt(info, "rssi", -60);
    setInt(info, "asu", 25);
    if (dns != nullptr) {
      jclass list_class = env_->FindClass("java/util/ArrayList");
      jobject list = env_->NewObject(list_class, env_->GetMethodID(list_class, "<init>", "()V"));
      jmethodID add = env_->GetMethodID(list_class, "add", "(Ljava/lang/Object;)Z");
      for (const char* entry : *dns) {
        env_->CallBooleanMethod(list, add, entry != nullptr ? env_->NewStringUTF(entry) : nullptr);
        EXPECT_FALSE(env_->ExceptionCheck());
      }
      env_->SetObjectField(info, env_->GetFieldID(clazz, "dnsList", "Ljava/util/ArrayList;"), list);
    }
    return info;
  }

  JNIEnv* env_ = nullptr;
  jobject utility_ = nullptr;
};

TEST_F(NetworkInfoBridgeTest, RefreshReachesTheNetworkMonitor) {
  RecordingSink sink;
  NetworkInfoBridge bridge(env_, utility_, &sink);
  const std::vector<const char*> dns = {"8.8.8.8", nullptr, "1.1.1.1"};
  setNext(makeInfo(&dns), nullptr);
  ASSERT_EQ(bridge.notifyNetworkChange(), 0);
  ASSERT_EQ(sink.changes.size(), 1u);
  const MediaNetworkInfo& info = sink.changes[0];
  EXPECT_EQ(info.localIp4, "192.168.1.20");
  EXPECT_EQ(info.gatewayIp4, "192.168.1.1");
  EXPECT_EQ(info.localIp6, "");
  EXPECT_EQ(info.gatewayIp6, "");
  EXPECT_EQ(info.dnsList, (std::vector<std::string>{"8.8.8.8", "", "1.1.1.1"}));
  EXPECT_EQ(info.networkType, 2);
  EXPECT_EQ(info.networkSubtype, 13);
  EXPECT_EQ(info.signalLevel, 3);
  EXPECT_EQ(info.rssi, -60);
  EXPECT_EQ(info.asu, 25);
  EXPECT_EQ(info.ssid, "home");
  EXPECT_EQ(info.bssid, "");

  // A null DNS list reads as an empty one.
  setNext(makeInfo(nullptr), nullptr);
  ASSERT_EQ(bridge.notifyNetworkChange(), 0);
  ASSERT_EQ(sink.changes.size(), 2u);
  EXPECT_TRUE(sink.changes[1].dnsList.empty());
}

TEST_F(NetworkInfoBridgeTest, NoAnswerOrAJavaExceptionGivesMinusOne) {
  RecordingSink sink;
  NetworkInfoBridge bridge(env_, utility_, &sink);
  EXPECT_EQ(bridge.notifyNetworkChange(), -1);  // Java answers null
  setNext(makeInfo(nullptr), "no network service");
  EXPECT_EQ(bridge.notifyNetworkChange(), -1);
  EXPECT_FALSE(env_->ExceptionCheck());
  NetworkInfoBridge without_utility(env_, nullptr, &sink);
  EXPECT_EQ(without_utility.notifyNetworkChange(), -1);
  EXPECT_TRUE(sink.changes.empty());
  MediaNetworkInfo unused;
  EXPECT_FALSE(readMediaNetworkInfo(env_, nullptr, &unused));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
