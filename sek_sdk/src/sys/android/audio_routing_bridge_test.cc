// The Android audio session store against the embedded JavaVM (-Xcheck:jni)
// with the AudioRoutingController stand-in.

#include "sek_sdk/src/sys/android/audio_routing_bridge.h"

#include <jni.h>

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/jvm/test_jvm.h"

namespace qovix {
namespace rtc {
namespace {

class AudioRoutingBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = qovix::testing::testJniEnv();
    ASSERT_EQ(env_->PushLocalFrame(64), 0);
    jclass clazz = env_->FindClass("android/content/Context");
    context_ = env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "(Ljava/lang/String;)V"),
                               env_->NewStringUTF("io.qovix.test"));
  }
  void TearDown() override {
    EXPECT_FALSE(env_->ExceptionCheck());
    env_->PopLocalFrame(nullptr);
  }

  // The controller's recorded calls.
  std::vector<std::string> calls(jobject controller) {
    jclass clazz = env_->GetObjectClass(controller);
    jobject list =
        env_->GetObjectField(controller, env_->GetFieldID(clazz, "calls", "Ljava/util/List;"));
    jclass list_class = env_->FindClass("java/util/List");
    const jint size = env_->CallIntMethod(list, env_->GetMethodID(list_class, "size", "()I"));
    jmethodID get = env_->GetMethodID(list_class, "get", "(I)Ljava/lang/Object;");
    std::vector<std::string> out;
    for (jint i = 0; i < size; ++i) {
      auto text = static_cast<jstring>(env_->CallObjectMethod(list, get, i));
      const char* chars = env_->GetStringUTFChars(text, nullptr);
      out.emplace_back(chars);
      env_->ReleaseStringUTFChars(text, chars);
    }
    return out;
  }

  void raiseNext(jobject controller, const char* field_holder_static) {
    jclass error_class = env_->FindClass("java/lang/IllegalStateException");
    jobject error = env_->NewObject(
        error_class, env_->GetMethodID(error_class, "<init>", "(Ljava/lang/String;)V"),
        env_->NewStringUTF("refused"));
    jclass clazz = env_->FindClass(kAudioRoutingControllerClass);
    if (controller == nullptr) {
      env_->SetStaticObjectField(
          clazz, env_->GetStaticFieldID(clazz, field_holder_static, "Ljava/lang/RuntimeException;"),
          error);
    } else {
      env_->SetObjectField(
          controller, env_->GetFieldID(clazz, field_holder_static, "Ljava/lang/RuntimeException;"),
          error);
    }
  }

  JNIEnv* env_ = nullptr;
  jobject context_ = nullptr;
};

TEST_F(AudioRoutingBridgeTest, SpeakerChangesBecomeRoutingEvents) {
  AndroidAudioSessionStore store(env_, context_);
  ASSERT_TRUE(store.hasController());
  jclass clazz = env_->FindClass(kAudioRoutingControllerClass);
  // The controller's handle names the store (a 32-bit address above 2 GiB
  // included, as the stack's is on i386).
  EXPECT_EQ(AndroidAudioSessionStore::fromHandle(env_->GetLongField(
                store.controller(), env_->GetFieldID(clazz, "nativeHandle", "J"))),
            &store);

  store.initialize(0, false);  // "default" sets nothing: no event
  AudioSessionConfiguration config;
  config.defaultToSpeaker = true;
  EXPECT_EQ(store.setConfiguration(config, false), 0);
  EXPECT_EQ(store.setConfiguration(config, false), 0);  // no difference: no event
  config.defaultToSpeaker = false;
  config.overrideSpeaker = true;
  config.chatMode = true;
  EXPECT_EQ(store.setConfiguration(config, false), 0);
  // From the engine parameter the whole record goes again.
  EXPECT_EQ(store.setConfiguration(AudioSessionConfiguration(), true), 0);
  EXPECT_EQ(store.startAudioRoutingMonitoring(), 0);
  store.callShutdownSequence();
  // The construction initialises the controller and the store's
  // initialisation asks for the current route.
  const std::vector<std::string> expected = {"init",       "query",      "event:10:3",
                                             "event:10:1", "event:11:1", "event:10:1",
                                             "event:11:1", "start",      "stop"};
  EXPECT_EQ(calls(store.controller()), expected);
}

TEST_F(AudioRoutingBridgeTest, JavaExceptionIsClearedAndRefusesTheChange) {
  AndroidAudioSessionStore store(env_, context_);
  ASSERT_TRUE(store.hasController());
  raiseNext(store.controller(), "nextError");
  AudioSessionConfiguration config;
  config.defaultToSpeaker = true;
  EXPECT_EQ(store.setConfiguration(config, false), -1);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_FALSE(store.appliedForTesting().defaultToSpeaker.has_value());
  EXPECT_EQ(store.setConfiguration(AudioSessionConfiguration(), false), 0);
  EXPECT_EQ(calls(store.controller()), (std::vector<std::string>{"init", "event:10:3"}));
}

TEST_F(AudioRoutingBridgeTest, WithoutTheJavaObjectRoutingAnswersMinusSeven) {
  raiseNext(nullptr, "nextConstructionError");
  AndroidAudioSessionStore store(env_, context_);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_FALSE(store.hasController());
  EXPECT_EQ(store.sendEvent(10, 3), -7);
  EXPECT_EQ(store.startAudioRoutingMonitoring(), -7);
  EXPECT_EQ(store.stopAudioRoutingMonitoring(), -7);
  AudioSessionConfiguration config;
  config.overrideSpeaker = false;
  EXPECT_EQ(store.setConfiguration(config, false), -7);
  AudioSessionConfiguration quiet;
  quiet.sampleRate = 48000;
  EXPECT_EQ(store.setConfiguration(quiet, false), -7);  // the refused field again
}

TEST_F(AudioRoutingBridgeTest, EventsFromAnotherThread) {
  AndroidAudioSessionStore store(env_, context_);
  ASSERT_TRUE(store.hasController());
  int answer = 1;
  std::thread thread([&] { answer = store.sendEvent(11, 0); });
  thread.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(calls(store.controller()), (std::vector<std::string>{"init", "event:11:0"}));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
