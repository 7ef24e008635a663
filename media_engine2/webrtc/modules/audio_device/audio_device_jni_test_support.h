#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_JNI_TEST_SUPPORT_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_JNI_TEST_SUPPORT_H_

// The audio device tests against the Java stand-ins: the static test hooks of
// WebRtcAudioManager, WebRtcAudioRecord and WebRtcAudioTrack, and a fixture
// that initialises the voice engine's JVM object and resets the hooks.

#include <jni.h>

#include <string>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/utility/source/jvm_android.h"
#include "testing/jvm/test_jvm.h"

namespace webrtc {
namespace test {

class JavaHooks {
 public:
  JavaHooks(JNIEnv* env, const char* class_name) : env_(env), class_(env->FindClass(class_name)) {}
  ~JavaHooks() { env_->DeleteLocalRef(class_); }
  JavaHooks(const JavaHooks&) = delete;
  JavaHooks& operator=(const JavaHooks&) = delete;

  void SetInt(const char* name, int value) {
    env_->SetStaticIntField(class_, env_->GetStaticFieldID(class_, name, "I"), value);
  }
  void SetBool(const char* name, bool value) {
    env_->SetStaticBooleanField(class_, env_->GetStaticFieldID(class_, name, "Z"), value);
  }
  void SetString(const char* name, const std::string& value) {
    jstring text = env_->NewStringUTF(value.c_str());
    env_->SetStaticObjectField(class_, env_->GetStaticFieldID(class_, name, "Ljava/lang/String;"),
                               text);
    env_->DeleteLocalRef(text);
  }
  int GetInt(const char* name) {
    return env_->GetStaticIntField(class_, env_->GetStaticFieldID(class_, name, "I"));
  }
  bool GetBool(const char* name) {
    return env_->GetStaticBooleanField(class_, env_->GetStaticFieldID(class_, name, "Z"));
  }
  float GetFloat(const char* name) {
    return env_->GetStaticFloatField(class_, env_->GetStaticFieldID(class_, name, "F"));
  }
  void Reset() {
    env_->CallStaticVoidMethod(class_, env_->GetStaticMethodID(class_, "resetForTesting", "()V"));
  }
  // The recording or playout thread's end (true), or a time-out.
  bool WaitForEnd(int64_t timeout_ms) {
    return env_->CallStaticBooleanMethod(class_,
                                         env_->GetStaticMethodID(class_, "waitForEnd", "(J)Z"),
                                         static_cast<jlong>(timeout_ms));
  }
  // Calls a no-argument method of the last instance the stand-in made; a
  // returned object is dropped.
  void CallOnLastInstance(const char* method, const char* signature) {
    jobject instance = LastInstance();
    ASSERT_NE(instance, nullptr);
    jclass clazz = env_->GetObjectClass(instance);
    jmethodID id = env_->GetMethodID(clazz, method, signature);
    if (signature[2] == 'V') {
      env_->CallVoidMethod(instance, id);
    } else {
      env_->DeleteLocalRef(env_->CallObjectMethod(instance, id));
    }
    env_->DeleteLocalRef(clazz);
    env_->DeleteLocalRef(instance);
  }
  jobject LastInstance() {
    std::string signature = "L" + ClassName() + ";";
    return env_->GetStaticObjectField(
        class_, env_->GetStaticFieldID(class_, "lastInstance", signature.c_str()));
  }

 private:
  std::string ClassName() {
    jclass class_class = env_->GetObjectClass(class_);
    jstring name = static_cast<jstring>(env_->CallObjectMethod(
        class_, env_->GetMethodID(class_class, "getName", "()Ljava/lang/String;")));
    const char* chars = env_->GetStringUTFChars(name, nullptr);
    std::string result(chars);
    env_->ReleaseStringUTFChars(name, chars);
    env_->DeleteLocalRef(name);
    env_->DeleteLocalRef(class_class);
    for (char& c : result) {
      if (c == '.') c = '/';
    }
    return result;
  }

  JNIEnv* const env_;
  const jclass class_;
};

constexpr char kManagerClass[] = "io/qovix/base/internal/voiceengine/WebRtcAudioManager";
constexpr char kRecordClass[] = "io/qovix/base/internal/voiceengine/WebRtcAudioRecord";
constexpr char kTrackClass[] = "io/qovix/base/internal/voiceengine/WebRtcAudioTrack";

class AudioDeviceJniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = qovix::testing::testJniEnv();
    ASSERT_EQ(env_->PushLocalFrame(64), 0);
    JVM::Initialize(qovix::testing::testJavaVm());
    manager_.Reset();
    record_.Reset();
    track_.Reset();
  }
  void TearDown() override {
    EXPECT_FALSE(env_->ExceptionCheck());
    JVM::Uninitialize();
    env_->PopLocalFrame(nullptr);
  }

  JNIEnv* env_ = qovix::testing::testJniEnv();
  JavaHooks manager_{env_, kManagerClass};
  JavaHooks record_{env_, kRecordClass};
  JavaHooks track_{env_, kTrackClass};
};

}  // namespace test
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_JNI_TEST_SUPPORT_H_
