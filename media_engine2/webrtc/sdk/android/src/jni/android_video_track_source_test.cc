#include "media_engine2/webrtc/sdk/android/src/jni/android_video_track_source.h"

#include <jni.h>

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/location.h"
#include "testing/jvm/jni_test.h"
#include "testing/runtime/wait.h"

namespace webrtc {
namespace jni {
namespace {

using qovix::testing::JniTest;
using qovix::testing::Notifier;

class StateRecorder : public SourceStateObserver {
 public:
  explicit StateRecorder(AndroidVideoTrackSource* source) : source_(source) {}
  void OnChanged() override {
    const int32_t state = source_->state();
    notifier.update([&] { states.push_back(state); });
  }
  bool WaitFor(size_t count) {
    return notifier.waitUntil([&] { return states.size() >= count; });
  }
  Notifier notifier;
  std::vector<int32_t> states;

 private:
  AndroidVideoTrackSource* source_;
};

class FrameRecorder : public VideoFrameSink {
 public:
  void OnFrame(const VideoFrame& frame) override {
    notifier.update([&] { frames.push_back(frame); });
  }
  Notifier notifier;
  std::vector<VideoFrame> frames;
};

class TrackSourceTest : public JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    signaling_ = rtc::Thread::Create();
    ASSERT_TRUE(signaling_->Start());
    source_ = AndroidVideoTrackSource::Create(signaling_.get());
  }
  void TearDown() override {
    source_ = nullptr;
    signaling_->Stop();
    JniTest::TearDown();
  }

  jobject NewObject(const char* class_name, const char* signature, ...) {
    jclass clazz = env_->FindClass(class_name);
    jmethodID init = env_->GetMethodID(clazz, "<init>", signature);
    va_list args;
    va_start(args, signature);
    jobject object = env_->NewObjectV(clazz, init, args);
    va_end(args);
    EXPECT_FALSE(env_->ExceptionCheck());
    return object;
  }
  void Call(jobject object, const char* name, const char* signature, ...) {
    jmethodID method = env_->GetMethodID(env_->GetObjectClass(object), name, signature);
    va_list args;
    va_start(args, signature);
    env_->CallVoidMethodV(object, method, args);
    va_end(args);
    EXPECT_FALSE(env_->ExceptionCheck());
  }
  jobject Observer() {
    return NewObject("io/qovix/base/internal/video/NativeCapturerObserver", "(J)V",
                     reinterpret_cast<jlong>(source_.get()));
  }
  // A Java I420 frame of the given size, rotation and time.
  jobject JavaFrame(int width, int height, int rotation, jlong timestamp_ns, jobject* buffer) {
    jclass i420 = env_->FindClass("io/qovix/base/JavaI420Buffer");
    *buffer = env_->CallStaticObjectMethod(
        i420, env_->GetStaticMethodID(i420, "allocate", "(II)Lio/qovix/base/JavaI420Buffer;"),
        width, height);
    EXPECT_FALSE(env_->ExceptionCheck());
    return NewObject("io/qovix/base/VideoFrame", "(Lio/qovix/base/VideoFrame$Buffer;IJ)V", *buffer,
                     rotation, timestamp_ns);
  }
  int RefCount(jobject buffer) {
    const jint count = env_->CallIntMethod(
        buffer, env_->GetMethodID(env_->GetObjectClass(buffer), "refCountForTesting", "()I"));
    EXPECT_FALSE(env_->ExceptionCheck());
    return count;
  }

  std::unique_ptr<rtc::Thread> signaling_;
  rtc::scoped_refptr<AndroidVideoTrackSource> source_;
};

TEST_F(TrackSourceTest, CapturerEventsSetTheStateOnTheSignalingThread) {
  StateRecorder recorder(source_.get());
  signaling_->Invoke<void>(RTC_FROM_HERE, [&] { source_->RegisterObserver(&recorder); });
  jobject observer = Observer();
  // Started false ends the source like a stop; a repeated state tells nobody.
  Call(observer, "onCapturerStarted", "(Z)V", JNI_TRUE);
  Call(observer, "onCapturerStarted", "(Z)V", JNI_FALSE);
  Call(observer, "onCapturerStopped", "()V");
  Call(observer, "onCapturerStarted", "(Z)V", JNI_TRUE);
  ASSERT_TRUE(recorder.WaitFor(3));
  signaling_->Invoke<void>(RTC_FROM_HERE, [&] {
    source_->SetState(kSourceStateLive);  // same state, inline: no notice
    source_->UnregisterObserver(&recorder);
  });
  auto lock = recorder.notifier.lock();
  EXPECT_EQ(recorder.states,
            (std::vector<int32_t>{kSourceStateLive, kSourceStateEnded, kSourceStateLive}));
}

TEST_F(TrackSourceTest, FramesAreAdaptedAndReachNativeAndJavaSinks) {
  jobject observer = Observer();
  jobject buffer = nullptr;
  // No sink: the frame is dropped before the Java buffer is touched.
  Call(observer, "onFrameCaptured", "(Lio/qovix/base/VideoFrame;)V",
       JavaFrame(640, 480, 0, 1500000, &buffer));
  EXPECT_EQ(RefCount(buffer), 1);

  FrameRecorder native_sink;
  source_->AddOrUpdateSink(&native_sink, rtc::VideoSinkWants());
  // The Java side attaches its sink through the track natives.
  jobject java_sink = NewObject("io/qovix/testing/RecordingVideoSink", "()V");
  jobject track = NewObject("io/qovix/base/internal/video/VideoTrack", "(J)V",
                            reinterpret_cast<jlong>(static_cast<VideoFrameSource*>(source_.get())));
  Call(track, "addSink", "(Lio/qovix/base/internal/video/VideoSink;)V", java_sink);

  // The output format comes through the Java source's proxy.
  AndroidVideoSourceProxy proxy{source_};
  jobject java_source = NewObject("io/qovix/base/internal/video/VideoSource", "(J)V",
                                  reinterpret_cast<jlong>(&proxy));
  jmethodID internal =
      env_->GetMethodID(env_->GetObjectClass(java_source), "internalSource", "()J");
  EXPECT_EQ(env_->CallLongMethod(java_source, internal), reinterpret_cast<jlong>(source_.get()));
  EXPECT_FALSE(env_->ExceptionCheck());

  struct Case {
    int request_w, request_h, fps;  // 0: no request
    int rotation;
    int out_w, out_h;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 640, 480},
      {320, 240, 30, 90, 320, 240},
      {320, 180, 0, 180, 320, 180},  // cropped to the request's shape
  };
  size_t delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out_w);
    if (c.request_w != 0) {
      Call(java_source, "adaptOutputFormat", "(III)V", c.request_w, c.request_h, c.fps);
    }
    // Far apart in time, so no frame-rate limit drops one.
    const jlong time_ns = 1000000000LL * static_cast<jlong>(delivered + 1);
    Call(observer, "onFrameCaptured", "(Lio/qovix/base/VideoFrame;)V",
         JavaFrame(640, 480, c.rotation, time_ns, &buffer));
    ++delivered;
    ASSERT_EQ(native_sink.frames.size(), delivered);
    const VideoFrame& frame = native_sink.frames.back();
    EXPECT_EQ(frame.width(), c.out_w);
    EXPECT_EQ(frame.height(), c.out_h);
    EXPECT_EQ(frame.rotation(), static_cast<VideoRotation>(c.rotation));
    // Not converted here: the sinks do not want upright frames.
    EXPECT_EQ(frame.video_frame_buffer()->type(), VideoFrameBuffer::Type::kNative);
  }
  jmethodID count = env_->GetMethodID(env_->GetObjectClass(java_sink), "count", "()I");
  EXPECT_EQ(env_->CallIntMethod(java_sink, count), static_cast<jint>(delivered));
  EXPECT_FALSE(env_->ExceptionCheck());

  // A sink that wants upright frames gets rotated I420 pixels.
  FrameRecorder upright;
  rtc::VideoSinkWants wants;
  wants.rotation_applied = true;
  source_->AddOrUpdateSink(&upright, wants);
  source_->RemoveSink(&native_sink);
  Call(java_source, "adaptOutputFormat", "(III)V", 640, 480, 15);
  Call(observer, "onFrameCaptured", "(Lio/qovix/base/VideoFrame;)V",
       JavaFrame(640, 480, 90, 9000000000LL, &buffer));
  ASSERT_EQ(upright.frames.size(), 1u);
  EXPECT_EQ(upright.frames[0].rotation(), kVideoRotation_0);
  EXPECT_EQ(upright.frames[0].width(), 480);
  EXPECT_EQ(upright.frames[0].height(), 640);

  // A Java sink that throws loses one frame, not the process.
  jfieldID error = env_->GetFieldID(env_->GetObjectClass(java_sink), "nextError",
                                    "Ljava/lang/RuntimeException;");
  env_->SetObjectField(java_sink, error,
                       NewObject("java/lang/IllegalStateException", "(Ljava/lang/String;)V",
                                 env_->NewStringUTF("sink failure")));
  const jint before = env_->CallIntMethod(java_sink, count);
  ASSERT_FALSE(env_->ExceptionCheck());
  Call(observer, "onFrameCaptured", "(Lio/qovix/base/VideoFrame;)V",
       JavaFrame(640, 480, 0, 10000000000LL, &buffer));
  Call(observer, "onFrameCaptured", "(Lio/qovix/base/VideoFrame;)V",
       JavaFrame(640, 480, 0, 11000000000LL, &buffer));
  EXPECT_EQ(env_->CallIntMethod(java_sink, count), before + 1);
  EXPECT_FALSE(env_->ExceptionCheck());

  Call(track, "removeSink", "(Lio/qovix/base/internal/video/VideoSink;)V", java_sink);
  source_->RemoveSink(&upright);
  jclass track_class = env_->FindClass("io/qovix/base/internal/video/VideoTrack");
  env_->CallStaticVoidMethod(track_class, env_->GetStaticMethodID(track_class, "freeSink", "(J)V"),
                             static_cast<jlong>(0));
  EXPECT_FALSE(env_->ExceptionCheck());
}

}  // namespace
}  // namespace jni
}  // namespace webrtc
