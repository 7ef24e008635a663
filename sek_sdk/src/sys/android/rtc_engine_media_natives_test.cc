// The media natives against the recording fake engine and its media
// interface, and the observer bridges against the Java recording observer.

#include <jni.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/sys/android/java_observers.h"
#include "sek_sdk/src/sys/android/rtc_engine_control_natives.h"
#include "sek_sdk/src/utils/object/object_table.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/jvm/jni_test.h"
#include "testing/rtc_engine_fakes/recording_rtc_engine.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using testing::RecordingRtcEngine;

#define N(name) Java_io_qovix_rtc2_internal_RtcEngineImpl_##name

class MediaNativesTest : public qovix::testing::JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    commons::initUtilities();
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
    observer_ = newObject("io/qovix/testing/RecordingObservers");
  }
  void TearDown() override {
    N(nativeDestroy)(env_, nullptr, handle_);
    RecordingRtcEngine::uninstall();
    commons::uninitUtilities();
    JniTest::TearDown();
  }

  jobject newObject(const char* class_name) {
    jclass clazz = env_->FindClass(class_name);
    return env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "()V"));
  }
  std::string lastCall() {
    RecordingRtcEngine::Lines lines = engine_->calls();
    return lines.empty() ? std::string() : lines.back();
  }
  size_t callCount() { return engine_->calls().size(); }
  void destroyEngine() {
    ASSERT_EQ(N(nativeDestroy)(env_, nullptr, handle_), 0);
    engine_ = nullptr;
  }
  // The Java observer's recorded calls, joined by "|".
  std::string javaCalls() {
    jclass clazz = env_->GetObjectClass(observer_);
    jobject list =
        env_->GetObjectField(observer_, env_->GetFieldID(clazz, "calls", "Ljava/util/List;"));
    jclass list_class = env_->FindClass("java/util/List");
    jint size = env_->CallIntMethod(list, env_->GetMethodID(list_class, "size", "()I"));
    EXPECT_FALSE(env_->ExceptionCheck());
    std::string out;
    for (jint i = 0; i < size; ++i) {
      auto text = static_cast<jstring>(env_->CallObjectMethod(
          list, env_->GetMethodID(list_class, "get", "(I)Ljava/lang/Object;"), i));
      EXPECT_FALSE(env_->ExceptionCheck());
      const char* chars = env_->GetStringUTFChars(text, nullptr);
      out += (i > 0 ? "|" : "") + std::string(chars);
      env_->ReleaseStringUTFChars(text, chars);
      env_->DeleteLocalRef(text);
    }
    env_->CallVoidMethod(list, env_->GetMethodID(list_class, "clear", "()V"));
    EXPECT_FALSE(env_->ExceptionCheck());
    return out;
  }
  void setObserverInt(const char* field, int value) {
    env_->SetIntField(observer_, env_->GetFieldID(env_->GetObjectClass(observer_), field, "I"),
                      value);
  }
  void setObserverBool(const char* field, bool value) {
    env_->SetBooleanField(observer_, env_->GetFieldID(env_->GetObjectClass(observer_), field, "Z"),
                          value ? JNI_TRUE : JNI_FALSE);
  }
  void setObserverMetadata(int length) {
    jbyteArray bytes = length < 0 ? nullptr : env_->NewByteArray(length);
    if (bytes != nullptr) {
      std::vector<jbyte> data(static_cast<size_t>(length));
      for (int i = 0; i < length; ++i) data[static_cast<size_t>(i)] = static_cast<jbyte>(i);
      env_->SetByteArrayRegion(bytes, 0, length, data.data());
    }
    env_->SetObjectField(
        observer_, env_->GetFieldID(env_->GetObjectClass(observer_), "metadata", "[B"), bytes);
  }

  jlong handle_ = 0;
  RecordingRtcEngine* engine_ = nullptr;
  jobject observer_ = nullptr;
};

TEST_F(MediaNativesTest, PcmFramesAreCheckedBeforeThePush) {
  struct Case {
    jint rate;
    jint bytes_per_sample;
    jint channels;
    jlong capacity;
    jint expected;
    const char* pushed;  // the media interface's line, or null
  };
  const Case cases[] = {
      {44100, 4, 2, 1764, 0,
       "media pushAudioFrame 1 type=0 samples=441 bytes=4 channels=2 rate=44100 sum=0 render=0 "
       "sync=0 wrap=0 source=3 conn=9"},
      {44110, 4, 2, 4096, -2, nullptr},
      {48000, 6, 3, 4096, -2, nullptr},
      {48000, 2, 2, 4096, -2, nullptr},
      {7900, 2, 1, 4096, -2, nullptr},
      {48000, 4, 2, 1919, -2, nullptr},
      {48000, 4, 2, 1920, 0,
       "media pushAudioFrame 1 type=0 samples=480 bytes=4 channels=2 rate=48000 sum=0 render=0 "
       "sync=0 wrap=0 source=3 conn=9"},
      {8000, 2, 1, 160, 0,
       "media pushAudioFrame 1 type=0 samples=80 bytes=2 channels=1 rate=8000 sum=0 render=0 "
       "sync=0 wrap=0 source=3 conn=9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels) + "/" +
                 std::to_string(c.capacity));
    std::vector<uint8_t> memory(static_cast<size_t>(c.capacity), 0);
    jobject buffer = env_->NewDirectByteBuffer(memory.data(), c.capacity);
    size_t before = callCount();
    qovix::testing::LogCapture capture;
    EXPECT_EQ(N(nativePushExternalAudioFrameRawData)(env_, nullptr, handle_, buffer, 0, c.rate,
                                                     c.bytes_per_sample, c.channels, 3, 9),
              c.expected);
    if (c.pushed != nullptr) {
      EXPECT_EQ(lastCall(), c.pushed);
    } else {
      EXPECT_EQ(callCount(), before);
    }
    bool short_buffer = c.capacity == 1919;
    EXPECT_EQ(capture.count("pushExternalAudioFrameRawData:GetDirectBufferCapacity failed! return "
                            "1919"),
              short_buffer ? 1 : 0);
    env_->DeleteLocalRef(buffer);
  }
  // Not a direct buffer at all: the logged -2.
  EXPECT_EQ(N(nativePushExternalAudioFrameRawData)(env_, nullptr, handle_, env_->NewByteArray(4), 0,
                                                   8000, 2, 1, 0, 0),
            -2);
  destroyEngine();
  EXPECT_EQ(
      N(nativePushExternalAudioFrameRawData)(env_, nullptr, handle_, nullptr, 0, 8000, 2, 1, 0, 0),
      -7);
}

TEST_F(MediaNativesTest, RawFrameArraysMustHoldTheirFormat) {
  struct Case {
    jint format;
    jint stride;
    jint height;
    jsize length;
    jint expected;
  };
  const Case cases[] = {
      {1, 4, 4, 23, -2},  {1, 4, 4, 24, 0},  {3, 5, 3, 15 + 12 - 1, -2}, {3, 5, 3, 15 + 12, 0},
      {8, 4, 2, 11, -2},  {8, 4, 2, 12, 0},  {4, 4, 4, 63, -2},          {4, 4, 4, 64, 0},
      {16, 4, 4, 31, -2}, {16, 4, 4, 32, 0}, {1, 0, 4, 100, -2},         {1, 4, -4, 100, -2},
      {1, 4, 4, 0, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.length));
    jbyteArray bytes = env_->NewByteArray(c.length);
    size_t before = callCount();
    EXPECT_EQ(N(nativePushExternalQovixVideoFrame)(env_, nullptr, handle_, c.format, bytes,
                                                   c.stride, c.height, 0, 0, 0, 0, 90, 1234, 5),
              c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(lastCall(), "media pushVideoFrame type=1 format=" + std::to_string(c.format) +
                                " stride=" + std::to_string(c.stride) +
                                " height=" + std::to_string(c.height) +
                                " crop=0,0,0,0 rotation=90 sum=0 conn=5");
    } else {
      EXPECT_EQ(callCount(), before);
    }
  }
  // A format the engine does not take reaches it (it answers -4 unread).
  RecordingRtcEngine::script().results["media.pushVideoFrame"] = -4;
  EXPECT_EQ(N(nativePushExternalQovixVideoFrame)(env_, nullptr, handle_, 7, nullptr, 4, 4, 0, 0, 0,
                                                 0, 0, 0, 0),
            -4);
}

TEST_F(MediaNativesTest, ObserverRegistrationsRefuseDuplicatesAndKeepNothingFailed) {
  // Audio: null with nothing held is 0; a duplicate is refused; null
  // unregisters.
  size_t before = callCount();
  EXPECT_EQ(N(nativeRegisterAudioFrameObserver)(env_, nullptr, handle_, nullptr), 0);
  EXPECT_EQ(callCount(), before);  // nothing reached the media engine
  EXPECT_EQ(N(nativeRegisterAudioFrameObserver)(env_, nullptr, handle_, observer_), 0);
  EXPECT_NE(engine_->audioFrameObserver(), nullptr);
  {
    qovix::testing::LogCapture capture;
    EXPECT_EQ(N(nativeRegisterAudioFrameObserver)(env_, nullptr, handle_, observer_), -1);
    EXPECT_EQ(capture.count("Register audio frame observer failed due to duplicated registration!"),
              1);
  }
  RecordingRtcEngine::script().results["media.registerAudioFrameObserver"] = -9;
  EXPECT_EQ(N(nativeRegisterAudioFrameObserver)(env_, nullptr, handle_, nullptr), -9);
  RecordingRtcEngine::script().results["media.registerAudioFrameObserver"] = 0;
  EXPECT_EQ(N(nativeRegisterAudioFrameObserver)(env_, nullptr, handle_, nullptr), 0);
  EXPECT_EQ(engine_->audioFrameObserver(), nullptr);
  EXPECT_EQ(N(nativeRegisterAudioFrameObserver)(env_, nullptr, handle_, observer_), 0);

  // Video: null is -2; a failed registration leaves no bridge behind.
  EXPECT_EQ(N(nativeRegisterVideoFrameObserver)(env_, nullptr, handle_, nullptr), -2);
  RecordingRtcEngine::script().results["media.registerVideoFrameObserver"] = -1;
  EXPECT_EQ(N(nativeRegisterVideoFrameObserver)(env_, nullptr, handle_, observer_), -1);
  RecordingRtcEngine::script().results["media.registerVideoFrameObserver"] = 0;
  EXPECT_EQ(N(nativeRegisterVideoFrameObserver)(env_, nullptr, handle_, observer_), 0);
  EXPECT_EQ(lastCall(), "media registerVideoFrameObserver observer");
  EXPECT_EQ(N(nativeRegisterVideoFrameObserver)(env_, nullptr, handle_, observer_), -1);

  EXPECT_EQ(N(nativeRegisterVideoEncodedImageReceiver)(env_, nullptr, handle_, nullptr), -2);
  EXPECT_EQ(N(nativeRegisterVideoEncodedImageReceiver)(env_, nullptr, handle_, observer_), 0);
  EXPECT_EQ(N(nativeRegisterVideoEncodedImageReceiver)(env_, nullptr, handle_, observer_), -1);

  EXPECT_EQ(N(nativeRegisterMediaMetadataObserver)(env_, nullptr, handle_, observer_, 1), -2);
  EXPECT_EQ(N(nativeRegisterMediaMetadataObserver)(env_, nullptr, handle_, nullptr, 0), -2);
  EXPECT_EQ(N(nativeRegisterMediaMetadataObserver)(env_, nullptr, handle_, observer_, 0), 0);
  EXPECT_EQ(lastCall(), "registerMediaMetadataObserver 1 0");
  EXPECT_EQ(N(nativeRegisterMediaMetadataObserver)(env_, nullptr, handle_, observer_, 0), -1);

  destroyEngine();
  EXPECT_EQ(N(nativeRegisterAudioFrameObserver)(env_, nullptr, handle_, observer_), -7);
  EXPECT_EQ(N(nativeRegisterVideoFrameObserver)(env_, nullptr, handle_, observer_), -7);
  EXPECT_EQ(N(nativeRegisterVideoEncodedImageReceiver)(env_, nullptr, handle_, observer_), -7);
  EXPECT_EQ(N(nativeRegisterMediaMetadataObserver)(env_, nullptr, handle_, observer_, 0), -7);
}

TEST_F(MediaNativesTest, MediaPlayerSourcesAreFoundByIdThroughTheEngine) {
  EXPECT_EQ(N(nativeMediaPlayerSourcePlay)(env_, nullptr, handle_, 1), -3);
  EXPECT_EQ(N(nativeMediaPlayerSourceGetPlayPosition)(env_, nullptr, handle_, 1), -3);
  EXPECT_EQ(N(nativeMediaPlayerSourceDestroy)(env_, nullptr, handle_, 1), -3);
  RecordingRtcEngine::script().playPosition = 5000000000LL;
  jint id = N(nativeCreateMediaPlayerSource)(env_, nullptr, handle_);
  EXPECT_EQ(id, 1);
  struct Case {
    const char* op;
    std::function<jlong()> call;
    const char* line;
  };
  JNIEnv* env = env_;
  jlong h = handle_;
  const Case cases[] = {
      {"player.play", [=] { return N(nativeMediaPlayerSourcePlay)(env, nullptr, h, id); },
       "player.play 1"},
      {"player.pause", [=] { return N(nativeMediaPlayerSourcePause)(env, nullptr, h, id); },
       "player.pause 1"},
      {"player.stop", [=] { return N(nativeMediaPlayerSourceStop)(env, nullptr, h, id); },
       "player.stop 1"},
      {"player.resume", [=] { return N(nativeMediaPlayerSourceResume)(env, nullptr, h, id); },
       "player.resume 1"},
      {"player.getState", [=] { return N(nativeMediaPlayerSourceGetState)(env, nullptr, h, id); },
       "player.getState 1"},
      {"player.seek",
       [=] { return N(nativeMediaPlayerSourceSeek)(env, nullptr, h, id, 7000000000LL); },
       "player.seek 1 7000000000"},
      {"player.open",
       [=] {
         return N(nativeMediaPlayerSourceOpen)(env, nullptr, h, id,
                                               env->NewStringUTF("https://u:pw@cdn/v.mp4?t=s"), 9);
       },
       "player.open 1 https://u:pw@cdn/v.mp4?t=s 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RecordingRtcEngine::script().results[c.op] = 3;
    EXPECT_EQ(c.call(), 3);
    EXPECT_EQ(lastCall(), c.line);
  }
  EXPECT_EQ(N(nativeMediaPlayerSourceGetPlayPosition)(env_, nullptr, handle_, id), 5000000000LL);
  RecordingRtcEngine::script().results["player.getPlayPosition"] = -2;
  EXPECT_EQ(N(nativeMediaPlayerSourceGetPlayPosition)(env_, nullptr, handle_, id), -2);
  {
    // The log line keeps scheme, host and path only.
    qovix::testing::LogCapture capture;
    N(nativeMediaPlayerSourceOpen)
    (env_, nullptr, handle_, id, env_->NewStringUTF("https://u:pw@cdn/v.mp4?t=s"), 9);
    EXPECT_EQ(capture.count("MediaPlayerSource nativeOpen https://cdn/v.mp4,9,1"), 1);
    EXPECT_EQ(capture.count("pw"), 0);
  }
  size_t before = callCount();
  EXPECT_EQ(N(nativeMediaPlayerSourceOpen)(env_, nullptr, handle_, id, env_->NewStringUTF(""), 0),
            -1);
  EXPECT_EQ(N(nativeMediaPlayerSourceOpen)(env_, nullptr, handle_, id, nullptr, 0), -1);
  EXPECT_EQ(callCount(), before);
  EXPECT_EQ(N(nativeMediaPlayerSourceDestroy)(env_, nullptr, handle_, id), 0);
  EXPECT_EQ(N(nativeMediaPlayerSourcePlay)(env_, nullptr, handle_, id), -3);
  destroyEngine();
  EXPECT_EQ(N(nativeCreateMediaPlayerSource)(env_, nullptr, handle_), -7);
  EXPECT_EQ(N(nativeMediaPlayerSourcePlay)(env_, nullptr, handle_, id), -7);
}

TEST_F(MediaNativesTest, FiltersEncodedFramesAndScreenCaptureReachTheEngine) {
  jstring name = env_->NewStringUTF("beauty");
  jstring key = env_->NewStringUTF("level");
  char value[] = "0.7";
  jobject buffer = env_->NewDirectByteBuffer(value, 3);
  EXPECT_EQ(N(nativeEnableLocalVideoFilter)(env_, nullptr, handle_, name, nullptr, 1), JNI_TRUE);
  EXPECT_EQ(lastCall(), "enableLocalVideoFilter beauty (null) 1");
  RecordingRtcEngine::script().results["enableRemoteVideoFilter"] = -2;
  EXPECT_EQ(N(nativeEnableRemoteVideoFilter)(env_, nullptr, handle_, name, name, 0), JNI_FALSE);
  EXPECT_EQ(
      N(nativeSetLocalVideoFilterProperty)(env_, nullptr, handle_, name, nullptr, key, buffer),
      JNI_TRUE);
  EXPECT_EQ(lastCall(), "setLocalVideoFilterProperty beauty (null) level 3 0.7");
  RecordingRtcEngine::script().texts["getRemoteVideoFilterProperty"] = "ok";
  EXPECT_EQ(N(nativeGetRemoteVideoFilterProperty)(env_, nullptr, handle_, name, name, key, buffer),
            0);
  EXPECT_EQ(std::string(value, 3), std::string("ok\0", 3));
  {
    qovix::testing::LogCapture capture;
    EXPECT_EQ(N(nativeSetRemoteVideoFilterProperty)(env_, nullptr, handle_, name, name, key,
                                                    env_->NewByteArray(2)),
              JNI_FALSE);
    EXPECT_EQ(capture.count("SetRemoteVideoFilterProperty:GetDirectBufferCapacity failed!"), 1);
  }

  jclass info_class = env_->FindClass("io/qovix/rtc2/video/EncodedVideoFrameInfo");
  jobject info =
      env_->NewObject(info_class, env_->GetMethodID(info_class, "<init>", "(IIIIIIIJJI)V"), 2, 640,
                      360, 30, 3, 90, 4, 123456789012LL, 5LL, -2);
  char image[] = "\x01\x02\x03";
  jobject image_buffer = env_->NewDirectByteBuffer(image, 3);
  EXPECT_EQ(N(nativePushExternalEncodedVideoFrame)(env_, nullptr, handle_, image_buffer, info, 6),
            0);
  EXPECT_EQ(lastCall(),
            "media pushEncodedVideoImage 3 6 2 640 360 30 3 90 4 123456789012 4294967294 6");

  jobject params = newObject("io/qovix/rtc2/video/ScreenCaptureParameters");
  EXPECT_EQ(N(nativeStartScreenCapture)(env_, nullptr, handle_, observer_, params), 0);
  EXPECT_EQ(lastCall(), "startScreenCapture 1 1280 720 15 0");
  env_->SetObjectField(
      params, env_->GetFieldID(env_->GetObjectClass(params), "failingGetter", "Ljava/lang/String;"),
      env_->NewStringUTF("getFrameRate"));
  size_t before = callCount();
  EXPECT_EQ(N(nativeStartScreenCapture)(env_, nullptr, handle_, observer_, params), -2);
  EXPECT_EQ(callCount(), before);

  destroyEngine();
  EXPECT_EQ(N(nativeEnableLocalVideoFilter)(env_, nullptr, handle_, name, nullptr, 1), JNI_FALSE);
  EXPECT_EQ(N(nativeGetLocalVideoFilterProperty)(env_, nullptr, handle_, name, name, key, buffer),
            0);
  EXPECT_EQ(N(nativeStartScreenCapture)(env_, nullptr, handle_, observer_, params), -7);
  EXPECT_EQ(N(nativePushExternalEncodedVideoFrame)(env_, nullptr, handle_, image_buffer, info, 6),
            -7);
}

// ---- The observer bridges ----

// A 4x4 I420 frame over planes of its own.
struct SmallI420Frame {
  SmallI420Frame() {
    frame.width = 4;
    frame.height = 4;
    frame.yStride = 4;
    frame.uStride = 2;
    frame.vStride = 2;
    frame.yBuffer = y.data();
    frame.uBuffer = u.data();
    frame.vBuffer = v.data();
  }
  SmallI420Frame(const SmallI420Frame&) = delete;
  SmallI420Frame& operator=(const SmallI420Frame&) = delete;

  std::vector<uint8_t> y = std::vector<uint8_t>(16, 1);
  std::vector<uint8_t> u = std::vector<uint8_t>(4, 2);
  std::vector<uint8_t> v = std::vector<uint8_t>(4, 3);
  media::base::VideoFrame frame;
};

TEST_F(MediaNativesTest, AudioBridgeHandsJavaTheWholeInterleavedBuffer) {
  JavaAudioFrameObserver bridge(wrapJavaObserver(env_, observer_));
  std::vector<uint8_t> samples(1920, 10);
  IAudioFrameObserver::AudioFrame frame;
  frame.samplesPerChannel = 480;
  frame.bytesPerSample = 4;
  frame.channels = 2;
  frame.samplesPerSec = 48000;
  frame.buffer = samples.data();
  frame.renderTimeMs = 77;
  frame.avsync_type = 0;
  setObserverBool("answer", false);
  EXPECT_TRUE(bridge.onRecordAudioFrame(frame));  // whatever Java answered
  EXPECT_EQ(javaCalls(),
            "record uid=-1 type=0 samples=480 bytes=4 channels=2 rate=48000 capacity=1920 "
            "direct=true render=77 sync=0");
  EXPECT_EQ(samples.front(), 11);  // Java rewrote the samples in place
  EXPECT_EQ(samples.back(), 11);
  EXPECT_FALSE(bridge.onPlaybackAudioFrameBeforeMixing(42, frame));
  setObserverBool("answer", true);
  EXPECT_TRUE(bridge.onPlaybackAudioFrameBeforeMixing(42, frame));
  EXPECT_EQ(javaCalls().substr(0, 20), "beforeMixing uid=42 ");
  frame.buffer = nullptr;
  EXPECT_FALSE(bridge.onMixedAudioFrame(frame));
  EXPECT_FALSE(bridge.onPlaybackAudioFrameBeforeMixing(42, frame));
  EXPECT_EQ(javaCalls(), "");

  // A raising observer: cleared, the default answer, logged once per site
  // for the whole process (so a repeated run of this test logs nothing).
  frame.buffer = samples.data();
  setObserverBool("raise", true);
  qovix::testing::LogCapture capture;
  EXPECT_FALSE(bridge.onPlaybackAudioFrameBeforeMixing(1, frame));
  EXPECT_FALSE(bridge.onPlaybackAudioFrameBeforeMixing(1, frame));
  EXPECT_FALSE(env_->ExceptionCheck());
  static int logged_in_process = 0;
  logged_in_process += capture.count("Java exception at onPlaybackAudioFrameBeforeMixing");
  EXPECT_EQ(logged_in_process, 1);
}

TEST_F(MediaNativesTest, MetadataBridgeNeverCopiesMoreThanTheAskedSize) {
  JavaMetadataObserver bridge(wrapJavaObserver(env_, observer_));
  std::vector<uint8_t> buffer(JavaMetadataObserver::kMaxMetadataSize, 0xee);
  VideoMetadata metadata;
  metadata.buffer = buffer.data();
  metadata.timeStampMs = 31;
  setObserverMetadata(10);
  // Not asked for its size yet: no call reaches Java.
  EXPECT_FALSE(bridge.onReadyToSendMetadata(metadata));
  EXPECT_EQ(javaCalls(), "");
  struct Case {
    int java_size;
    int clamped;
    int java_bytes;  // -1: a null array
    bool sent;
    uint32_t size;
  };
  const Case cases[] = {
      {1024, 1024, 1500, true, 1024}, {1024, 1024, 0, false, 0}, {1024, 1024, -1, false, 0},
      {100, 100, 50, true, 50},       {-5, 0, 50, false, 0},     {5000, 1024, 2000, true, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.java_size) + " " + std::to_string(c.java_bytes));
    setObserverInt("maxMetadataSize", c.java_size);
    setObserverMetadata(c.java_bytes);
    EXPECT_EQ(bridge.getMaxMetadataSize(), c.clamped);
    std::fill(buffer.begin(), buffer.end(), 0xee);
    metadata.size = 0;
    EXPECT_EQ(bridge.onReadyToSendMetadata(metadata), c.sent);
    EXPECT_EQ(metadata.size, c.size);
    if (c.sent) {
      EXPECT_EQ(buffer[c.size - 1], static_cast<uint8_t>(c.size - 1));
    }
    if (c.size < buffer.size()) {
      EXPECT_EQ(buffer[c.size], 0xee);
    }
  }
  javaCalls();
  char text[] = "meta";
  VideoMetadata received;
  received.uid = 9;
  received.size = 4;
  received.buffer = reinterpret_cast<uint8_t*>(text);
  received.timeStampMs = 8;
  bridge.onMetadataReceived(received);
  received.size = 0;
  bridge.onMetadataReceived(received);
  EXPECT_EQ(javaCalls(), "onMetadataReceived meta 9 8");
}

// Each call looks its observer up again: once the Java observer has been
// collected, or when the key names a native object, every bridge gives its
// default answer.
TEST_F(MediaNativesTest, BridgesGiveTheirDefaultsOnceTheirObserverIsCollected) {
  jobject observer = newObject("io/qovix/testing/RecordingObservers");
  const uint32_t key = wrapJavaObserver(env_, observer);
  ASSERT_NE(key, 0u);
  auto native = std::make_shared<int>(5);
  commons::SharedObjectRef<int> strong(native);
  const uint32_t native_key = commons::utilitiesContext()->objectTable->add(
      std::unique_ptr<commons::ObjectRef>(strong.counterpart()));
  ASSERT_NE(native_key, 0u);
  env_->SetIntField(observer,
                    env_->GetFieldID(env_->GetObjectClass(observer), "formatPreference", "I"), 8);
  env_->SetBooleanField(observer, env_->GetFieldID(env_->GetObjectClass(observer), "answer", "Z"),
                        JNI_TRUE);

  std::vector<uint8_t> samples(1920, 10);
  IAudioFrameObserver::AudioFrame frame;
  frame.samplesPerChannel = 480;
  frame.bytesPerSample = 4;
  frame.channels = 2;
  frame.samplesPerSec = 48000;
  frame.buffer = samples.data();
  // What each bridge answers: the Java observer's answer while it lives,
  // the default once it is gone.
  struct Row {
    const char* name;
    std::function<int(uint32_t)> ask;
    int live;
    int fallback;
  };
  const Row kRows[] = {
      {"record",
       [&](uint32_t k) { return JavaAudioFrameObserver(k).onRecordAudioFrame(frame) ? 1 : 0; }, 1,
       0},
      {"before mixing",
       [&](uint32_t k) {
         return JavaAudioFrameObserver(k).onPlaybackAudioFrameBeforeMixing(7, frame) ? 1 : 0;
       },
       1, 0},
      {"format", [](uint32_t k) { return JavaVideoFrameObserver(k).getVideoFormatPreference(); }, 8,
       1},
      {"metadata size", [](uint32_t k) { return JavaMetadataObserver(k).getMaxMetadataSize(); },
       1024, 0},
  };
  for (const Row& row : kRows) {
    EXPECT_EQ(row.ask(key), row.live) << row.name;
    EXPECT_EQ(row.ask(native_key), row.fallback) << row.name << " (a native entry)";
  }
  // Bridges that live on after answering (the engine keeps one for the
  // observer's whole registration) hold nothing that keeps it alive either.
  JavaAudioFrameObserver kept(key);
  EXPECT_TRUE(kept.onRecordAudioFrame(frame));
  EXPECT_TRUE(kept.onPlaybackAudioFrameBeforeMixing(7, frame));
  JavaVideoFrameObserver kept_video(key);
  EXPECT_EQ(kept_video.getVideoFormatPreference(), 8);
  SmallI420Frame picture;
  EXPECT_TRUE(kept_video.onFrame(picture.frame, VideoTrackInfo()));
  JavaMetadataObserver kept_metadata(key);
  EXPECT_EQ(kept_metadata.getMaxMetadataSize(), 1024);
  JavaEncodedImageReceiver kept_receiver(key);
  const uint8_t image[] = {'x'};
  EXPECT_FALSE(kept_receiver.onEncodedVideoImageReceived(image, 1, EncodedVideoFrameInfo()))
      << "reached Java";

  // Dropped and collected (a reference left behind by any call above would
  // keep it alive); a Java weak reference tells when it has gone.
  jclass weak_class = env_->FindClass("java/lang/ref/WeakReference");
  jobject weak = env_->NewObject(
      weak_class, env_->GetMethodID(weak_class, "<init>", "(Ljava/lang/Object;)V"), observer);
  jmethodID get = env_->GetMethodID(weak_class, "get", "()Ljava/lang/Object;");
  env_->DeleteLocalRef(observer);
  jclass system = env_->FindClass("java/lang/System");
  jmethodID gc = env_->GetStaticMethodID(system, "gc", "()V");
  bool cleared = false;
  for (int i = 0; i < 100 && !cleared; ++i) {
    env_->CallStaticVoidMethod(system, gc);
    ASSERT_FALSE(env_->ExceptionCheck());
    jobject referent = env_->CallObjectMethod(weak, get);
    cleared = referent == nullptr;
    env_->DeleteLocalRef(referent);
  }
  ASSERT_TRUE(cleared);
  for (const Row& row : kRows) EXPECT_EQ(row.ask(key), row.fallback) << row.name << " (collected)";
  EXPECT_FALSE(kept.onRecordAudioFrame(frame));
  EXPECT_FALSE(kept.onPlaybackAudioFrameBeforeMixing(7, frame));
  EXPECT_EQ(kept_video.getVideoFormatPreference(), 1);
  EXPECT_FALSE(kept_video.onFrame(picture.frame, VideoTrackInfo()));
  EXPECT_EQ(kept_metadata.getMaxMetadataSize(), 0);
  EXPECT_TRUE(kept_receiver.onEncodedVideoImageReceived(image, 1, EncodedVideoFrameInfo()))
      << "nothing reached Java";
  EXPECT_FALSE(env_->ExceptionCheck());
}

// Each bridge takes one weak reference to its observer, on its first call
// that finds it, and deletes it with itself: threads racing for the first
// call leave one, and bridges made and dropped by the thousand leave none.
TEST_F(MediaNativesTest, BridgesDeleteTheWeakReferencesTheyTake) {
  const int before = JavaObserverRef::liveWeakReferencesForTesting();
  const uint32_t key = wrapJavaObserver(env_, observer_);
  ASSERT_NE(key, 0u);
  setObserverBool("answer", true);
  std::vector<uint8_t> samples(1920, 10);
  IAudioFrameObserver::AudioFrame frame;
  frame.samplesPerChannel = 480;
  frame.bytesPerSample = 4;
  frame.channels = 2;
  frame.samplesPerSec = 48000;
  frame.buffer = samples.data();
  const uint8_t image[] = {'x'};
  SmallI420Frame picture;
  {
    JavaAudioFrameObserver audio(key);
    JavaVideoFrameObserver video(key);
    JavaMetadataObserver metadata(key);
    JavaEncodedImageReceiver receiver(key);
    JavaVideoFrameObserver never_called(key);
    EXPECT_EQ(JavaObserverRef::liveWeakReferencesForTesting(), before) << "taken on first use";
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(audio.onRecordAudioFrame(frame));
      EXPECT_TRUE(audio.onMixedAudioFrame(frame));
      EXPECT_TRUE(video.onFrame(picture.frame, VideoTrackInfo()));
      EXPECT_GE(metadata.getMaxMetadataSize(), 0);
      EXPECT_FALSE(receiver.onEncodedVideoImageReceived(image, 1, EncodedVideoFrameInfo()));
    }
    EXPECT_EQ(JavaObserverRef::liveWeakReferencesForTesting(), before + 4);
  }
  EXPECT_EQ(JavaObserverRef::liveWeakReferencesForTesting(), before);
  for (int i = 0; i < 2000; ++i) JavaVideoFrameObserver(key).getVideoFormatPreference();
  EXPECT_EQ(JavaObserverRef::liveWeakReferencesForTesting(), before);
  javaCalls();
}

// Audio threads (record, playback) may hand one bridge its first frames at
// the same moment: each reaches Java, whichever resolves the observer first.
TEST_F(MediaNativesTest, AudioBridgeServesThreadsRacingForItsFirstFrame) {
  jobject observer = newObject("io/qovix/testing/CountingAudioObserver");
  const int before = JavaObserverRef::liveWeakReferencesForTesting();
  JavaAudioFrameObserver bridge(wrapJavaObserver(env_, observer));
  constexpr int kThreads = 4;
  constexpr int kFrames = 20;
  std::atomic<int> ready{0};
  std::atomic<int> delivered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<uint8_t> samples(1920, 1);
      IAudioFrameObserver::AudioFrame frame;
      frame.samplesPerChannel = 480;
      frame.bytesPerSample = 4;
      frame.channels = 2;
      frame.samplesPerSec = 48000;
      frame.buffer = samples.data();
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kFrames; ++i) delivered += bridge.onRecordAudioFrame(frame) ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // True only where Java was called (the observer's own count is not
  // thread-safe).
  EXPECT_EQ(delivered.load(), kThreads * kFrames);
  // The threads that lost the race deleted their references.
  EXPECT_EQ(JavaObserverRef::liveWeakReferencesForTesting(), before + 1);
  EXPECT_FALSE(env_->ExceptionCheck());
}

TEST_F(MediaNativesTest, VideoBridgeMapsFormatsAndGivesDefaultsOnceTheObserverIsGone) {
  JavaVideoFrameObserver bridge(wrapJavaObserver(env_, observer_));
  const struct {
    int java;
    int mapped;
  } formats[] = {{1, 1},   {2, 2},   {3, 3},   {4, 4},  {5, 0}, {8, 8}, {9, 0},
                 {10, 10}, {11, 11}, {16, 16}, {17, 0}, {0, 0}, {-1, 0}};
  for (const auto& f : formats) {
    setObserverInt("formatPreference", f.java);
    EXPECT_EQ(bridge.getVideoFormatPreference(), f.mapped) << f.java;
  }
  setObserverInt("rotationApplied", 2);
  setObserverBool("mirrorApplied", true);
  EXPECT_TRUE(bridge.getRotationApplied());
  EXPECT_TRUE(bridge.getMirrorApplied());

  std::vector<uint8_t> y(16, 1), u(4, 2), v(4, 3);
  media::base::VideoFrame frame;
  frame.width = 4;
  frame.height = 4;
  frame.yStride = 4;
  frame.uStride = 2;
  frame.vStride = 2;
  frame.yBuffer = y.data();
  frame.uBuffer = u.data();
  frame.vBuffer = v.data();
  VideoTrackInfo local;
  VideoTrackInfo remote;
  remote.ownerUid = 77;
  remote.connectionId = 3;
  setObserverBool("answer", true);
  EXPECT_TRUE(bridge.onFrame(frame, local));
  EXPECT_TRUE(bridge.onFrame(frame, remote));
  EXPECT_EQ(javaCalls(), "capture 4x4|render 77 3 4x4");

  JavaVideoFrameObserver orphan(0);
  EXPECT_EQ(orphan.getVideoFormatPreference(), 1);
  EXPECT_FALSE(orphan.onFrame(frame, local));
  EXPECT_FALSE(orphan.getMirrorApplied());
  JavaEncodedImageReceiver no_receiver(0);
  EXPECT_TRUE(no_receiver.onEncodedVideoImageReceived(y.data(), y.size(), EncodedVideoFrameInfo()));

  JavaEncodedImageReceiver receiver(wrapJavaObserver(env_, observer_));
  EncodedVideoFrameInfo info;
  info.codecType = 2;
  info.width = 4;
  info.height = 4;
  info.captureTimeMs = 99;
  info.uid = 5;
  const uint8_t image[] = {'a', 'b'};
  EXPECT_FALSE(receiver.onEncodedVideoImageReceived(image, 2, info));
  EXPECT_EQ(javaCalls(), "encoded ab 2 4x4 0 0 0 0 99 0 5");
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
