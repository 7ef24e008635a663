// The natives of JniCommon and Logging, called from Java.

#include <atomic>
#include <string>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/src/jni/ref_counted.h"
#include "sek_sdk/src/engine_adapter/base/media_engine_log_sink.h"
#include "testing/jvm/jni_test.h"
#include "testing/runtime/log_capture.h"

namespace webrtc {
namespace {

using JniCommonTest = qovix::testing::JniTest;

class CountedObject : public jni::RefCountInterface {
 public:
  explicit CountedObject(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  void AddRef() const override { refs_.fetch_add(1); }
  void Release() const override {
    if (refs_.fetch_sub(1) == 1) delete this;
  }
  int Refs() const { return refs_.load(); }

 private:
  ~CountedObject() override { destroyed_->fetch_add(1); }
  mutable std::atomic<int> refs_{1};
  std::atomic<int>* destroyed_;
};

TEST_F(JniCommonTest, JniCommonCountsReferencesThroughJava) {
  jclass common = env_->FindClass("io/qovix/base/internal/JniCommon");
  jmethodID add = env_->GetStaticMethodID(common, "nativeAddRef", "(J)V");
  jmethodID release = env_->GetStaticMethodID(common, "nativeReleaseRef", "(J)V");
  std::atomic<int> destroyed{0};
  auto* object = new CountedObject(&destroyed);
  env_->CallStaticVoidMethod(common, add, JlongFromPointer(object));
  EXPECT_EQ(object->Refs(), 2);
  env_->CallStaticVoidMethod(common, release, JlongFromPointer(object));
  EXPECT_EQ(destroyed.load(), 0);
  env_->CallStaticVoidMethod(common, release, JlongFromPointer(object));
  EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(JniCommonTest, JniCommonByteBuffersAreFreedWhateverTheirPosition) {
  jclass common = env_->FindClass("io/qovix/base/internal/JniCommon");
  jmethodID allocate =
      env_->GetStaticMethodID(common, "nativeAllocateByteBuffer", "(I)Ljava/nio/ByteBuffer;");
  jmethodID free_buffer =
      env_->GetStaticMethodID(common, "nativeFreeByteBuffer", "(Ljava/nio/ByteBuffer;)V");
  jobject buffer = env_->CallStaticObjectMethod(common, allocate, 4096);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(env_->GetDirectBufferCapacity(buffer), 4096);
  auto* bytes = static_cast<uint8_t*>(env_->GetDirectBufferAddress(buffer));
  bytes[0] = 1;
  bytes[4095] = 2;  // the whole capacity is usable (ASan checks the bounds)
  jclass byte_buffer = env_->FindClass("java/nio/ByteBuffer");
  jmethodID position = env_->GetMethodID(byte_buffer, "position", "(I)Ljava/nio/ByteBuffer;");
  env_->DeleteLocalRef(env_->CallObjectMethod(buffer, position, 100));
  // LeakSanitizer reports the block at exit if this frees the wrong memory.
  env_->CallStaticVoidMethod(common, free_buffer, buffer);
}

TEST_F(JniCommonTest, DebugOutputSeverityTakesOnlyKnownValues) {
  jclass logging = env_->FindClass("io/qovix/base/internal/Logging");
  jmethodID enable = env_->GetStaticMethodID(logging, "nativeEnableLogToDebugOutput", "(I)V");
  env_->CallStaticVoidMethod(logging, enable, 3);
  EXPECT_EQ(rtc::DebugOutputSeverity(), rtc::LS_WARNING);
  env_->CallStaticVoidMethod(logging, enable, 6);
  env_->CallStaticVoidMethod(logging, enable, -1);
  EXPECT_EQ(rtc::DebugOutputSeverity(), rtc::LS_WARNING);
  env_->CallStaticVoidMethod(logging, enable, 5);
  EXPECT_EQ(rtc::DebugOutputSeverity(), rtc::LS_NONE);
}

// Java lines travel as engine lines under their Java tag, so the service's one
// engine log bridge carries them into the SDK log at the level of their
// Java severity.
TEST_F(JniCommonTest, JavaLogLinesReachTheSdkLogThroughTheEngineBridge) {
  jclass logging = env_->FindClass("io/qovix/base/internal/Logging");
  jmethodID log =
      env_->GetStaticMethodID(logging, "nativeLog", "(ILjava/lang/String;Ljava/lang/String;)V");
  auto java_log = [&](jint severity, const char* tag, const std::string& message) {
    env_->CallStaticVoidMethod(logging, log, severity, NativeToJavaString(env_, tag).obj(),
                               NativeToJavaStdString(env_, message).obj());
  };
  // Before the bridge is registered the line goes nowhere.
  java_log(rtc::LS_ERROR, "Early", "lost");

  qovix::testing::LogCapture capture;
  qovix::rtc::MediaEngineLogSink bridge;
  rtc::AddLogSink(&bridge, rtc::LS_VERBOSE);
  struct Case {
    jint severity;
    const char* sdk_level;  // the level letter of the SDK log; null: not written
  };
  const Case cases[] = {
      {rtc::LS_SENSITIVE, nullptr},
      {rtc::LS_VERBOSE, nullptr},
      {rtc::LS_INFO, "[D]"},
      {rtc::LS_WARNING, "[I]"},
      {rtc::LS_ERROR, "[W]"},
      {rtc::LS_NONE, "[D]"},
      {-1, "[D]"},
      {42, "[D]"},
  };
  for (const Case& c : cases) {
    java_log(c.severity, "Camera",
             "opened \xc3\xa9"
             "cran " +
                 std::to_string(c.severity));
  }
  rtc::RemoveLogSink(&bridge);
  const std::string& text = capture.text();
  for (const Case& c : cases) {
    const std::string line =
        "Camera: opened \xc3\xa9"
        "cran " +
        std::to_string(c.severity) + "\n";
    if (c.sdk_level == nullptr) {
      EXPECT_EQ(capture.count(line), 0) << c.severity << "\n" << text;
    } else {
      EXPECT_EQ(capture.count(std::string(c.sdk_level) + ":" + line), 1) << c.severity << "\n"
                                                                         << text;
    }
  }
  EXPECT_EQ(capture.count("lost"), 0);
}

}  // namespace
}  // namespace webrtc
