// The CDN natives against the recording fake engine, with records packed by
// the Java record packer.

#include <jni.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/sys/android/cdn_records.h"
#include "sek_sdk/src/sys/android/rtc_engine_control_natives.h"
#include "testing/jvm/jni_test.h"
#include "testing/rtc_engine_fakes/recording_rtc_engine.h"

namespace qovix {
namespace rtc {
namespace {

using testing::RecordingRtcEngine;

#define N(name) Java_io_qovix_rtc2_internal_RtcEngineImpl_##name

class CdnNativesTest : public qovix::testing::JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    RecordingRtcEngine::install();
    jclass engine_class = env_->FindClass("io/qovix/rtc2/internal/RtcEngineImpl");
    jobject java_engine =
        env_->NewObject(engine_class, env_->GetMethodID(engine_class, "<init>", "()V"));
    jclass config_class = env_->FindClass("io/qovix/rtc2/RtcEngineConfig");
    jobject config =
        env_->NewObject(config_class, env_->GetMethodID(config_class, "<init>", "()V"));
    env_->SetObjectField(config, env_->GetFieldID(config_class, "appId", "Ljava/lang/String;"),
                         env_->NewStringUTF("0123456789abcdef0123456789abcdef"));
    jobject result = N(nativeObjectInit)(env_, java_engine, config);
    ASSERT_NE(result, nullptr);
    handle_ =
        env_->GetLongField(result, env_->GetFieldID(env_->GetObjectClass(result), "handle", "J"));
    engine_ = RecordingRtcEngine::last();
    ASSERT_NE(engine_, nullptr);
  }
  void TearDown() override {
    N(nativeDestroy)(env_, nullptr, handle_);
    RecordingRtcEngine::uninstall();
    JniTest::TearDown();
  }

  // A record from a static packer method of io.qovix.testing.RecordPacker.
  jbyteArray javaRecord(const char* method) {
    jclass packer = env_->FindClass("io/qovix/testing/RecordPacker");
    auto bytes = static_cast<jbyteArray>(
        env_->CallStaticObjectMethod(packer, env_->GetStaticMethodID(packer, method, "()[B")));
    EXPECT_FALSE(env_->ExceptionCheck());
    return bytes;
  }
  std::vector<uint8_t> bytesOf(jbyteArray array) {
    std::vector<uint8_t> out(static_cast<size_t>(env_->GetArrayLength(array)));
    env_->GetByteArrayRegion(array, 0, static_cast<jsize>(out.size()),
                             reinterpret_cast<jbyte*>(out.data()));
    return out;
  }
  jbyteArray arrayOf(const std::vector<uint8_t>& bytes) {
    jbyteArray array = env_->NewByteArray(static_cast<jsize>(bytes.size()));
    env_->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                             reinterpret_cast<const jbyte*>(bytes.data()));
    return array;
  }
  size_t callCount() { return engine_->calls().size(); }

  jlong handle_ = 0;
  RecordingRtcEngine* engine_ = nullptr;
};

TEST_F(CdnNativesTest, JavaPackedTranscodingReachesTheEngineWithoutImagesThatHaveNoUrl) {
  RecordingRtcEngine::script().results["setLiveTranscoding"] = 17;
  EXPECT_EQ(
      N(nativeSetLiveTranscoding)(env_, nullptr, handle_, javaRecord("transcodingWithTwoUsers")),
      17);
  EXPECT_EQ(engine_->calls().back(),
            "setLiveTranscoding 640 360 400 15 1 30 100 65280 extra meta 44100 64 2 0 users "
            "[7 0 0 320 360 1 0.5 0] [8 320 0 320 360 2 1 1] images [http://img/logo.png 10 20 30 "
            "40 50] extra");
}

TEST_F(CdnNativesTest, BrokenTranscodingRecordsNeverReachTheEngine) {
  std::vector<uint8_t> good = bytesOf(javaRecord("transcodingWithTwoUsers"));
  std::vector<uint8_t> over_counted = good;
  // The user count sits 2 + 2 x 47 bytes before the end (two users of 47
  // bytes each, with accounts of 9 bytes); a count the bytes cannot hold.
  size_t users_at = good.size() - 2 * 47 - 2;
  ASSERT_EQ(good[users_at], 2);
  over_counted[users_at] = 3;
  std::vector<uint8_t> huge_string = good;
  huge_string[6 + 24 + 2] = 0xff;  // the first image's url length
  huge_string[6 + 24 + 3] = 0xff;
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 6)},
      {"cut in the images", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"cut in the last user", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"over-counted users", over_counted},
      {"string past the end", huge_string},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = callCount();
    EXPECT_EQ(N(nativeSetLiveTranscoding)(env_, nullptr, handle_, arrayOf(c.bytes)), -2);
    EXPECT_EQ(callCount(), before);
  }
  EXPECT_EQ(N(nativeSetLiveTranscoding)(env_, nullptr, handle_, nullptr), -2);
  EXPECT_EQ(N(nativeSetLiveTranscoding)(env_, nullptr, handle_, env_->NewByteArray(0)), -2);
}

TEST_F(CdnNativesTest, InjectStreamRecordIsReadAndAnswersNotSupported) {
  jstring url = env_->NewStringUTF("rtmp://in/live");
  jbyteArray record = javaRecord("injectStream");
  EXPECT_EQ(env_->GetArrayLength(record), 38);
  EXPECT_EQ(N(nativeAddInjectStreamUrl)(env_, nullptr, handle_, url, record), -4);
  EXPECT_EQ(engine_->calls().back(), "addInjectStreamUrl rtmp://in/live 0 25 1 2 3 4 5 6 7 8");
  size_t before = callCount();
  std::vector<uint8_t> short_record = bytesOf(record);
  short_record.pop_back();
  EXPECT_EQ(N(nativeAddInjectStreamUrl)(env_, nullptr, handle_, url, arrayOf(short_record)), -2);
  EXPECT_EQ(N(nativeAddInjectStreamUrl)(env_, nullptr, handle_, url, env_->NewByteArray(0)), -2);
  EXPECT_EQ(N(nativeAddInjectStreamUrl)(env_, nullptr, handle_, url, nullptr), -2);
  EXPECT_EQ(callCount(), before);
  EXPECT_EQ(N(nativeRemoveInjectStreamUrl)(env_, nullptr, handle_, url), -4);
}

TEST_F(CdnNativesTest, PublishNativesForwardAndAnswerMinusSevenWhenTheEngineIsGone) {
  jstring url = env_->NewStringUTF("rtmp://cdn/a");
  const struct {
    jboolean transcoding;
    const char* line;
  } cases[] = {{1, "addPublishStreamUrl rtmp://cdn/a 1"},
               {0, "addPublishStreamUrl rtmp://cdn/a 0"},
               {2, "addPublishStreamUrl rtmp://cdn/a 0"}};  // only 1 is true
  for (const auto& c : cases) {
    EXPECT_EQ(N(nativeAddPublishStreamUrl)(env_, nullptr, handle_, url, c.transcoding), 0);
    EXPECT_EQ(engine_->calls().back(), c.line);
  }
  RecordingRtcEngine::script().results["removePublishStreamUrl"] = -3;
  EXPECT_EQ(N(nativeRemovePublishStreamUrl)(env_, nullptr, handle_, url), -3);
  EXPECT_EQ(engine_->calls().back(), "removePublishStreamUrl rtmp://cdn/a");

  jbyteArray record = javaRecord("transcodingWithTwoUsers");
  ASSERT_EQ(N(nativeDestroy)(env_, nullptr, handle_), 0);
  EXPECT_EQ(N(nativeAddPublishStreamUrl)(env_, nullptr, handle_, url, 1), -7);
  EXPECT_EQ(N(nativeRemovePublishStreamUrl)(env_, nullptr, handle_, url), -7);
  EXPECT_EQ(N(nativeSetLiveTranscoding)(env_, nullptr, handle_, record), -7);
  EXPECT_EQ(N(nativeAddInjectStreamUrl)(env_, nullptr, handle_, url, record), -7);
  EXPECT_EQ(N(nativeRemoveInjectStreamUrl)(env_, nullptr, handle_, url), -7);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
