// Every native of the Java kit class against a recording fake kit, on the
// embedded VM (-Xcheck:jni): what each forwards, what it answers for a
// missing kit, a null string, a failed initialisation, and Java exceptions
// raised inside a bridge.

#include "rtmp_streaming_kit/src/jni/streaming_kit_natives.h"

#include <jni.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "rtmp_streaming_kit/src/jni/streaming_kit_jni_bridges.h"
#include "testing/jvm/jni_test.h"

namespace qovix {
namespace streaming {
namespace {

// Each call as "name args"; answers 10 + the call's number so that a wrong
// forward shows. initialize answers g_init_result.
std::vector<std::string> g_calls;
int g_init_result = 0;
IStreamingEventHandler* g_handler = nullptr;
StreamingContext g_context;
rtmp::IStreamAudioFrameObserver* g_audio_observer = nullptr;
rtmp::IStreamVideoFrameObserver* g_frame_observer = nullptr;
qovix_refptr<rtc::IVideoFilter> g_filter;
bool g_filter_answer = true;
std::shared_ptr<IVideoDeviceEventObserver> g_device_observer;

std::string text(const void* pointer) { return pointer != nullptr ? "set" : "null"; }

// Camera calls go to g_calls; answers as the kit's camera would give them.
class RecordingCamera : public ICameraCapturer {
 public:
  int setCameraSource(CAMERA_SOURCE source) override {
    g_calls.push_back("setCameraSource " + std::to_string(source));
    return 0;
  }
  CAMERA_SOURCE getCameraSource() override { return CAMERA_BACK; }
  void setCaptureFormat(const VideoFormat&) override {}
  VideoFormat getCaptureFormat() override { return VideoFormat(); }
  bool isZoomSupported() override { return true; }
  int setZoom(float zoom) override {
    g_calls.push_back("setZoom " + std::to_string(static_cast<int>(zoom * 10)));
    return 3;
  }
  float getMaxZoom() override { return 4.0f; }
  bool isFocusSupported() override { return true; }
  int setFocus(float x, float y) override {
    g_calls.push_back("setFocus " + std::to_string(static_cast<int>(x * 10)) + " " +
                      std::to_string(static_cast<int>(y * 10)));
    return 4;
  }
  bool isAutoFaceFocusSupported() override { return false; }
  int setAutoFaceFocus(bool enabled) override { return enabled ? 5 : 6; }
  int setFaceDetection(bool enabled) override { return enabled ? 7 : 8; }
  bool registerEventObserver(const std::shared_ptr<IVideoDeviceEventObserver>& o) override {
    g_calls.push_back("registerEventObserver");
    g_device_observer = o;
    return true;
  }
  bool unregisterEventObserver(IVideoDeviceEventObserver* o) override {
    g_calls.push_back("unregisterEventObserver");
    const bool known = o == g_device_observer.get();
    if (known) g_device_observer.reset();
    return known;
  }
  int registerCameraCaptureObserverHandler(rtc::ICameraCaptureObserver*) override { return 0; }
  int unregisterCameraCaptureObserverHandler(rtc::ICameraCaptureObserver*) override { return 0; }
};

class RecordingPreview : public IVideoPreviewRenderer {
 public:
  int setView(void* view) override {
    g_calls.push_back("setView " + text(view));
    last_view = view;
    return 9;
  }
  int setRenderMode(int mode) override {
    g_calls.push_back("setRenderMode " + std::to_string(mode));
    return 0;
  }
  int setMirrorMode(int mode) override {
    g_calls.push_back("setMirrorMode " + std::to_string(mode));
    return 0;
  }
  void release() override { g_calls.push_back("preview release"); }
  void* last_view = nullptr;
};

RecordingCamera g_camera;
RecordingPreview g_preview;

class RecordingKit : public IStreamingKit {
 public:
  int record(const std::string& call) {
    g_calls.push_back(call);
    return 10 + static_cast<int>(g_calls.size());
  }
  int initialize(const StreamingContext& context) override {
    g_context = context;
    g_handler = context.eventHandler;
    g_calls.push_back("initialize");
    return g_init_result;
  }
  void release(bool) override {
    g_calls.push_back("release");
    g_handler = nullptr;
    delete this;
  }
  int startStreaming(const char* url) override {
    // A URL with "fire" makes the handler called from inside the native.
    if (std::string(url).find("fire") != std::string::npos && g_handler != nullptr) {
      g_handler->onStartStreamingFailure(6, "throw from handler");
      g_handler->onStreamingConnectionStateChanged(3);
    }
    return record(std::string("startStreaming ") + url);
  }
  int stopStreaming() override { return record("stopStreaming"); }
  int enableAudioRecording(bool e) override { return record("enableAudioRecording " + b(e)); }
  int enableVideoCapturing(bool e) override { return record("enableVideoCapturing " + b(e)); }
  int muteAudioStream(bool m) override { return record("muteAudioStream " + b(m)); }
  int muteVideoStream(bool m) override { return record("muteVideoStream " + b(m)); }
  int setAudioStreamConfiguration(const AudioStreamConfiguration& c) override {
    return record("setAudioStreamConfiguration " + std::to_string(c.sampleRateHz) + " " +
                  std::to_string(c.numberOfChannels) + " " + std::to_string(c.bitrate));
  }
  int setVideoStreamConfiguration(const VideoStreamConfiguration& c) override {
    return record("setVideoStreamConfiguration " + std::to_string(c.width) + "x" +
                  std::to_string(c.height) + " " + std::to_string(c.maxBitrate) + " " +
                  std::to_string(c.minBitrate));
  }
  int switchResolution(int w, int h) override {
    return record("switchResolution " + std::to_string(w) + "x" + std::to_string(h));
  }
  int snapshot(rtmp::ISnapshotCallback* callback) override {
    // Answered at once with a 2x1 picture.
    const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    callback->onSnapshot(rgba, sizeof(rgba), 2, 1);
    record("snapshot");
    return 0;
  }
  int adjustRecordingSignalVolume(int v) override {
    return record("adjustRecordingSignalVolume " + std::to_string(v));
  }
  int setExternalAudioSource(bool e) override { return record("setExternalAudioSource " + b(e)); }
  int setExternalVideoSource(bool e) override { return record("setExternalVideoSource " + b(e)); }
  int pushExternalVideoFrame(const util::StreamingKitVideoFrame& f) override {
    return record("pushExternalVideoFrame " + std::to_string(f.width) + "x" +
                  std::to_string(f.height) + " y" + std::to_string(f.y_buffer[0]) + " u" +
                  std::to_string(f.u_buffer[0]) + " v" + std::to_string(f.v_buffer[0]) + " t" +
                  std::to_string(f.timestamp_ms));
  }
  int pushExternalAudioFrame(const ExternalAudioFrame& f) override {
    const auto* samples = static_cast<const int16_t*>(f.buffer);
    return record("pushExternalAudioFrame " + std::to_string(f.samplesPerChannel) + " " +
                  std::to_string(f.channels) + " " + std::to_string(f.samplesPerSec) + " s" +
                  std::to_string(samples[0]) + " t" + std::to_string(f.renderTimeMs));
  }
  int reserved1() override { return 0; }
  int reserved2() override { return 0; }
  IVideoPreviewRenderer* getVideoPreviewRenderer() override { return &g_preview; }
  int registerAudioFrameObserver(rtmp::IStreamAudioFrameObserver* observer) override {
    g_audio_observer = observer;
    return record("registerAudioFrameObserver");
  }
  void unregisterAudioFrameObserver(rtmp::IStreamAudioFrameObserver* observer) override {
    if (observer == g_audio_observer) g_audio_observer = nullptr;
    record("unregisterAudioFrameObserver");
  }
  int registerVideoFrameObserver(rtmp::IStreamVideoFrameObserver* observer) override {
    g_frame_observer = observer;
    return record("registerVideoFrameObserver");
  }
  void unregisterVideoFrameObserver(rtmp::IStreamVideoFrameObserver* observer) override {
    if (observer == g_frame_observer) g_frame_observer = nullptr;
    record("unregisterVideoFrameObserver");
  }
  int setLogFile(const char* path) override { return record(std::string("setLogFile ") + path); }
  int setLogFilter(unsigned int f) override { return record("setLogFilter " + std::to_string(f)); }
  int setLogFileSize(unsigned int s) override {
    return record("setLogFileSize " + std::to_string(s));
  }
  int startScreenCapture(void* data, int width, int height) override {
    // The data must be a global reference while the kit has it.
    const bool global = data != nullptr && testing::testJniEnv()->GetObjectRefType(
                                               static_cast<jobject>(data)) == JNIGlobalRefType;
    return record("startScreenCapture " + std::string(global ? "global" : text(data)) + " " +
                  std::to_string(width) + "x" + std::to_string(height));
  }
  void stopScreenCapture() override { record("stopScreenCapture"); }
  bool addVideoFilter(const qovix_refptr<rtc::IVideoFilter>& filter) override {
    g_filter = filter;
    record("addVideoFilter");
    return g_filter_answer;
  }
  bool removeVideoFilter(const qovix_refptr<rtc::IVideoFilter>& filter) override {
    record(filter == g_filter ? "removeVideoFilter listed" : "removeVideoFilter other");
    g_filter = nullptr;
    return true;
  }
  int pushExternalVideoFrame(const webrtc::VideoFrame&) override { return 0; }
  int switchCamera() override { return record("switchCamera"); }
  ICameraCapturer* getCameraCapturer() override { return &g_camera; }

 private:
  static std::string b(bool value) { return value ? "1" : "0"; }
};

IStreamingKit* makeRecordingKit() { return new RecordingKit(); }

class StreamingKitNativesTest : public testing::JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    static const int kRegistered = registerStreamingKitNatives(env_);
    ASSERT_EQ(kRegistered, 0);
    previous_ = setStreamingKitMaker(&makeRecordingKit);
    g_calls.clear();
    g_init_result = 0;
    handler_ = newObject("io/qovix/testing/RecordingStreamingHandler", "()V");
  }
  void TearDown() override {
    setStreamingKitMaker(previous_);
    JniTest::TearDown();
  }

  jobject newObject(const char* class_name, const char* signature, ...) {
    jclass clazz = env_->FindClass(class_name);
    jmethodID init = env_->GetMethodID(clazz, "<init>", signature);
    va_list args;
    va_start(args, signature);
    jobject object = env_->NewObjectV(clazz, init, args);
    va_end(args);
    return object;
  }
  jobject context() {
    jobject audio =
        newObject("io/qovix/streaming/AudioStreamConfiguration", "(III)V", 48000, 2, 64);
    jobject video =
        newObject("io/qovix/streaming/VideoStreamConfiguration", "(IIIII)V", 640, 360, 15, 700, 0);
    return newObject("io/qovix/streaming/StreamingContext",
                     "(Lio/qovix/streaming/StreamingEventHandler;Ljava/lang/String;"
                     "Landroid/content/Context;Lio/qovix/streaming/AudioStreamConfiguration;"
                     "Lio/qovix/streaming/VideoStreamConfiguration;)V",
                     handler_, env_->NewStringUTF("app-1"), nullptr, audio, video);
  }
  jobject makeKit() {
    return newObject("io/qovix/streaming/internal/StreamingKitImpl",
                     "(Lio/qovix/streaming/StreamingContext;)V", context());
  }
  // Calls an int method of the Java kit by name and signature.
  int callInt(jobject kit, const char* name, const char* signature, ...) {
    jclass clazz = env_->GetObjectClass(kit);
    jmethodID method = env_->GetMethodID(clazz, name, signature);
    va_list args;
    va_start(args, signature);
    const jint result = env_->CallIntMethodV(kit, method, args);
    va_end(args);
    EXPECT_FALSE(env_->ExceptionCheck()) << name;
    return result;
  }
  // Calls a method of `object` returning an object, a boolean or a float.
  jobject callObject(jobject object, const char* name, const char* signature, ...) {
    jmethodID method = env_->GetMethodID(env_->GetObjectClass(object), name, signature);
    va_list args;
    va_start(args, signature);
    jobject result = env_->CallObjectMethodV(object, method, args);
    va_end(args);
    EXPECT_FALSE(env_->ExceptionCheck()) << name;
    return result;
  }
  bool callBool(jobject object, const char* name, const char* signature, ...) {
    jmethodID method = env_->GetMethodID(env_->GetObjectClass(object), name, signature);
    va_list args;
    va_start(args, signature);
    const jboolean result = env_->CallBooleanMethodV(object, method, args);
    va_end(args);
    EXPECT_FALSE(env_->ExceptionCheck()) << name;
    return result != JNI_FALSE;
  }
  std::string callString(jobject object, const char* name) {
    auto value = static_cast<jstring>(callObject(object, name, "()Ljava/lang/String;"));
    std::string text = value != nullptr ? webrtc::JavaToStdString(env_, value) : "";
    EXPECT_FALSE(env_->ExceptionCheck()) << name;
    return text;
  }
  std::string handlerCalls() {
    jclass clazz = env_->GetObjectClass(handler_);
    auto text = static_cast<jstring>(env_->CallObjectMethod(
        handler_, env_->GetMethodID(clazz, "calls", "()Ljava/lang/String;")));
    EXPECT_FALSE(env_->ExceptionCheck());
    return webrtc::JavaToStdString(env_, text);
  }

  StreamingKitMaker previous_ = nullptr;
  jobject handler_ = nullptr;
};

TEST_F(StreamingKitNativesTest, EveryNativeForwardsToTheKit) {
  jobject kit = makeKit();
  ASSERT_NE(kit, nullptr);
  ASSERT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(g_context.audioStreamConfiguration.sampleRateHz, 48000);
  EXPECT_EQ(g_context.audioStreamConfiguration.numberOfChannels, 2);
  EXPECT_EQ(g_context.videoStreamConfiguration.width, 640);
  EXPECT_EQ(g_context.videoStreamConfiguration.maxBitrate, 960);
  EXPECT_EQ(g_context.videoStreamConfiguration.minBitrate, 600);
  EXPECT_NE(g_context.eventHandler, nullptr);

  jbyteArray i420 = env_->NewByteArray(4 * 2 + 2 * 2);
  const jbyte planes[12] = {9, 9, 9, 9, 9, 9, 9, 9, 20, 20, 30, 30};
  env_->SetByteArrayRegion(i420, 0, 12, planes);
  jbyteArray pcm = env_->NewByteArray(4);
  const jbyte samples[4] = {0x34, 0x12, 0, 0};
  env_->SetByteArrayRegion(pcm, 0, 4, samples);
  jobject audio = newObject("io/qovix/streaming/AudioStreamConfiguration", "(III)V", 32000, 1, 32);
  jobject video =
      newObject("io/qovix/streaming/VideoStreamConfiguration", "(IIIII)V", 320, 240, 10, 300, 0);
  jstring url = env_->NewStringUTF("rtmp://h/live/k");
  jstring path = env_->NewStringUTF("/tmp/x.log");

  struct Case {
    int result;
    const char* call;
  };
  g_calls.clear();
  const Case cases[] = {
      {callInt(kit, "enableAudioRecording", "(Z)I", JNI_TRUE), "enableAudioRecording 1"},
      {callInt(kit, "enableVideoCapturing", "(Z)I", JNI_FALSE), "enableVideoCapturing 0"},
      {callInt(kit, "startStreaming", "(Ljava/lang/String;)I", url),
       "startStreaming rtmp://h/live/k"},
      {callInt(kit, "stopStreaming", "()I"), "stopStreaming"},
      {callInt(kit, "muteAudioStream", "(Z)I", JNI_TRUE), "muteAudioStream 1"},
      {callInt(kit, "muteVideoStream", "(Z)I", JNI_TRUE), "muteVideoStream 1"},
      {callInt(kit, "setAudioStreamConfiguration",
               "(Lio/qovix/streaming/AudioStreamConfiguration;)I", audio),
       "setAudioStreamConfiguration 32000 1 32"},
      {callInt(kit, "setVideoStreamConfiguration",
               "(Lio/qovix/streaming/VideoStreamConfiguration;)I", video),
       "setVideoStreamConfiguration 320x240 960 600"},
      {callInt(kit, "switchResolution", "(II)I", 1280, 720), "switchResolution 1280x720"},
      {callInt(kit, "switchCamera", "()I"), "switchCamera"},
      {callInt(kit, "adjustRecordingSignalVolume", "(I)I", 77), "adjustRecordingSignalVolume 77"},
      {callInt(kit, "setLogFile", "(Ljava/lang/String;)I", path), "setLogFile /tmp/x.log"},
      {callInt(kit, "setLogFilter", "(I)I", 15), "setLogFilter 15"},
      {callInt(kit, "setLogFileSize", "(I)I", 2048), "setLogFileSize 2048"},
      {callInt(kit, "setExternalAudioSource", "(Z)I", JNI_TRUE), "setExternalAudioSource 1"},
      {callInt(kit, "setExternalVideoSource", "(Z)I", JNI_TRUE), "setExternalVideoSource 1"},
      {callInt(kit, "startScreenCapture", "(Ljava/lang/Object;II)I", audio, 720, 1280),
       "startScreenCapture global 720x1280"},
      {callInt(kit, "pushExternalVideoFrame", "([BIIJ)I", i420, 4, 2, static_cast<jlong>(77)),
       "pushExternalVideoFrame 4x2 y9 u20 v30 t77"},
      {callInt(kit, "pushExternalAudioFrame", "([BIIIJ)I", pcm, 2, 1, 8000, static_cast<jlong>(5)),
       "pushExternalAudioFrame 2 1 8000 s4660 t5"},
  };
  ASSERT_EQ(g_calls.size(), sizeof(cases) / sizeof(cases[0]));
  {
    // The screen stop answers nothing.
    jmethodID stop = env_->GetMethodID(env_->GetObjectClass(kit), "stopScreenCapture", "()V");
    env_->CallVoidMethod(kit, stop);
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(g_calls.back(), "stopScreenCapture");
    g_calls.pop_back();
  }
  for (size_t i = 0; i < g_calls.size(); ++i) {
    EXPECT_EQ(g_calls[i], cases[i].call);
    EXPECT_EQ(cases[i].result, static_cast<int>(11 + i)) << cases[i].call;
  }

  // Arguments the natives refuse before the kit sees them.
  g_calls.clear();
  EXPECT_EQ(callInt(kit, "startStreaming", "(Ljava/lang/String;)I", nullptr), -2);
  EXPECT_EQ(callInt(kit, "setLogFile", "(Ljava/lang/String;)I", nullptr), -2);
  EXPECT_EQ(callInt(kit, "setAudioStreamConfiguration",
                    "(Lio/qovix/streaming/AudioStreamConfiguration;)I", nullptr),
            -2);
  // A frame shorter than its size says, and audio beyond one frame's room.
  EXPECT_EQ(callInt(kit, "pushExternalVideoFrame", "([BIIJ)I", i420, 4, 4, jlong{0}), -2);
  EXPECT_EQ(callInt(kit, "pushExternalAudioFrame", "([BIIIJ)I", pcm, 4000, 1, 8000, jlong{0}), -2);
  EXPECT_EQ(callInt(kit, "pushExternalVideoFrame", "([BIIJ)I", nullptr, 4, 2, jlong{0}), -2);
  EXPECT_TRUE(g_calls.empty());

  // After destroy the same object answers as a missing kit.
  EXPECT_EQ(callInt(kit, "destroy", "()I"), 0);
  EXPECT_EQ(g_calls, std::vector<std::string>{"release"});
  EXPECT_EQ(callInt(kit, "stopStreaming", "()I"), -7);
  EXPECT_EQ(callInt(kit, "pushExternalAudioFrame", "([BIIIJ)I", pcm, 2, 1, 8000, jlong{0}), -7);
  EXPECT_EQ(callInt(kit, "destroy", "()I"), -7);
  // Handles that name no holder: 0 and a made-up one.
  EXPECT_EQ(Java_io_qovix_streaming_internal_StreamingKitImpl_nativeStopStreaming(env_, kit, 0),
            -7);
  EXPECT_EQ(Java_io_qovix_streaming_internal_StreamingKitImpl_nativeStopStreaming(env_, kit, 8),
            -7);
  EXPECT_EQ(Java_io_qovix_streaming_internal_StreamingKitImpl_nativeDestroy(env_, kit, 0), -7);
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(StreamingKitNativesTest, FailedInitializationThrowsAndReleasesTheKit) {
  g_init_result = 5;
  jobject kit = makeKit();
  ASSERT_TRUE(env_->ExceptionCheck());
  jthrowable thrown = env_->ExceptionOccurred();
  env_->ExceptionClear();
  EXPECT_EQ(kit, nullptr);
  jclass illegal = env_->FindClass("java/lang/IllegalArgumentException");
  EXPECT_TRUE(env_->IsInstanceOf(thrown, illegal));
  jclass throwable = env_->FindClass("java/lang/Throwable");
  auto message = static_cast<jstring>(env_->CallObjectMethod(
      thrown, env_->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;")));
  ASSERT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(webrtc::JavaToStdString(env_, message),
            "cannot initialize Qovix Streaming Kit, error=5");
  const std::vector<std::string> expected{"initialize", "release"};
  EXPECT_EQ(g_calls, expected);
}

TEST_F(StreamingKitNativesTest, ExceptionsInBridgesAreClearedAndCallsGoOn) {
  jobject kit = makeKit();
  ASSERT_NE(kit, nullptr);
  // The handler raises in onStartStreamingFailure; the state call after it
  // still reaches Java and the native returns normally.
  jstring url = env_->NewStringUTF("rtmp://h/live/fire");
  EXPECT_EQ(callInt(kit, "startStreaming", "(Ljava/lang/String;)I", url), 12);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(handlerCalls(), "failure 6 throw from handler\nstate 3");

  // A snapshot reaches Java as a SnapshotFrame of width x height x 4 bytes.
  jobject callback = newObject("io/qovix/testing/RecordingSnapshotCallback", "()V");
  EXPECT_EQ(callInt(kit, "snapshot", "(Lio/qovix/streaming/SnapshotCallback;)I", callback), 0);
  jclass callback_class = env_->GetObjectClass(callback);
  auto text = static_cast<jstring>(env_->CallObjectMethod(
      callback, env_->GetMethodID(callback_class, "text", "()Ljava/lang/String;")));
  ASSERT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(webrtc::JavaToStdString(env_, text), "8 2x1 [1,2,3,4,5,6,7,8]");

  // A configuration whose getter raises is refused and leaves nothing pending.
  jobject bad =
      newObject("io/qovix/testing/RecordingSnapshotCallback$RaisingAudioConfiguration", "()V");
  EXPECT_EQ(callInt(kit, "setAudioStreamConfiguration",
                    "(Lio/qovix/streaming/AudioStreamConfiguration;)I", bad),
            -2);
  EXPECT_EQ(callInt(kit, "destroy", "()I"), 0);
}

TEST_F(StreamingKitNativesTest, CameraHandlesForwardAndEndWithTheKit) {
  jobject kit = makeKit();
  ASSERT_NE(kit, nullptr);
  jobject camera =
      callObject(kit, "getCameraCapturer", "()Lio/qovix/streaming/internal/CameraCapturerImpl;");
  jobject second =
      callObject(kit, "getCameraCapturer", "()Lio/qovix/streaming/internal/CameraCapturerImpl;");
  ASSERT_NE(camera, nullptr);
  ASSERT_NE(second, nullptr);
  g_calls.clear();
  struct Case {
    int result;
    int expected;
    const char* call;  // null: the camera is not called
  };
  const Case cases[] = {
      {callInt(camera, "setCameraSource", "(I)I", 1), 0, "setCameraSource 1"},
      {callInt(camera, "setCameraSource", "(I)I", 2), -2, nullptr},
      {callInt(camera, "setCameraSource", "(I)I", -1), -2, nullptr},
      {callInt(camera, "getCameraSource", "()I"), 1, nullptr},
      {callBool(camera, "isZoomSupported", "()Z"), 1, nullptr},
      {callInt(camera, "setZoom", "(F)I", 2.5), 3, "setZoom 25"},
      {callBool(camera, "isFocusSupported", "()Z"), 1, nullptr},
      // The plain focus answer, whatever the camera says of face focus.
      {callBool(camera, "isAutoFaceFocusSupported", "()Z"), 1, nullptr},
      {callInt(camera, "setFocus", "(FF)I", 0.5, 0.2), 4, "setFocus 5 2"},
      {callInt(camera, "setAutoFaceFocus", "(Z)I", JNI_TRUE), 5, nullptr},
      {callInt(camera, "setFaceDetection", "(Z)I", JNI_FALSE), 8, nullptr},
  };
  std::vector<std::string> expected_calls;
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.expected) << (c.call ? c.call : "");
    if (c.call != nullptr) expected_calls.push_back(c.call);
  }
  EXPECT_EQ(g_calls, expected_calls);
  jmethodID max_zoom = env_->GetMethodID(env_->GetObjectClass(camera), "getMaxZoom", "()F");
  EXPECT_EQ(env_->CallFloatMethod(camera, max_zoom), 4.0f);
  ASSERT_FALSE(env_->ExceptionCheck());

  // Device events: one bridge per Java handler, called from a native thread.
  jobject events = newObject("io/qovix/testing/RecordingDeviceEvents", "()V");
  constexpr char kRegister[] = "(Lio/qovix/streaming/VideoDeviceEventHandler;)Z";
  EXPECT_TRUE(callBool(camera, "registerEventHandler", kRegister, events));
  EXPECT_FALSE(callBool(camera, "registerEventHandler", kRegister, events));
  ASSERT_NE(g_device_observer, nullptr);
  std::thread device([] {
    g_device_observer->onVideoDeviceError(99);  // Java raises; cleared
    g_device_observer->onVideoDeviceError(4);
  });
  device.join();
  EXPECT_EQ(callString(events, "errors"), "99,4");
  EXPECT_TRUE(callBool(camera, "unregisterEventHandler", kRegister, events));
  EXPECT_FALSE(callBool(camera, "unregisterEventHandler", kRegister, events));

  // Releasing one handle leaves the other over the same camera usable.
  callObject(camera, "release", "()V");
  EXPECT_EQ(callInt(camera, "setCameraSource", "(I)I", 0), -7);
  EXPECT_EQ(callInt(second, "setCameraSource", "(I)I", 0), 0);
  // The camera ends with its kit: its handles answer as missing.
  EXPECT_EQ(callInt(kit, "destroy", "()I"), 0);
  g_calls.clear();
  EXPECT_EQ(callInt(second, "setCameraSource", "(I)I", 0), -7);
  EXPECT_FALSE(callBool(second, "isZoomSupported", "()Z"));
  EXPECT_TRUE(g_calls.empty());
  callObject(second, "release", "()V");
}

TEST_F(StreamingKitNativesTest, PreviewKeepsOneViewReference) {
  jobject kit = makeKit();
  ASSERT_NE(kit, nullptr);
  constexpr char kGet[] = "()Lio/qovix/streaming/internal/VideoPreviewRendererImpl;";
  jobject preview = callObject(kit, "getVideoPreviewRenderer", kGet);
  jobject other = callObject(kit, "getVideoPreviewRenderer", kGet);
  ASSERT_NE(preview, nullptr);
  jobject view = newObject("java/lang/Object", "()V");
  constexpr char kSetView[] = "(Ljava/lang/Object;)I";
  g_calls.clear();
  EXPECT_EQ(callInt(preview, "setView", kSetView, view), 9);
  void* first_reference = g_preview.last_view;
  // The same view again: the reference already held is passed.
  EXPECT_EQ(callInt(preview, "setView", kSetView, view), 9);
  EXPECT_EQ(g_preview.last_view, first_reference);
  EXPECT_NE(first_reference, static_cast<void*>(view));
  EXPECT_EQ(env_->GetObjectRefType(static_cast<jobject>(first_reference)), JNIGlobalRefType);
  EXPECT_EQ(callInt(preview, "setView", kSetView, nullptr), 9);
  EXPECT_EQ(callInt(preview, "setRenderMode", "(I)I", 2), 0);
  EXPECT_EQ(callInt(preview, "setMirrorMode", "(I)I", 1), 0);
  const std::vector<std::string> expected = {"setView set", "setView set", "setView null",
                                             "setRenderMode 2", "setMirrorMode 1"};
  EXPECT_EQ(g_calls, expected);
  // Released through one handle, the preview is gone for the other too.
  callObject(preview, "release", "()V");
  EXPECT_EQ(g_calls.back(), "preview release");
  g_calls.clear();
  EXPECT_EQ(callInt(other, "setRenderMode", "(I)I", 2), -7);
  EXPECT_EQ(callInt(preview, "setRenderMode", "(I)I", 2), -7);
  EXPECT_TRUE(g_calls.empty());
  callObject(other, "release", "()V");
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(callInt(kit, "destroy", "()I"), 0);
}

TEST_F(StreamingKitNativesTest, FiltersAndFrameObserversReachJava) {
  jobject kit = makeKit();
  ASSERT_NE(kit, nullptr);
  jobject filter = newObject("io/qovix/testing/RecordingVideoFilter", "()V");
  constexpr char kFilter[] = "(Lio/qovix/streaming/VideoFilter;)Z";
  g_calls.clear();
  g_filter_answer = false;
  // Refused by the kit, still listed: a second add is a duplicate.
  EXPECT_FALSE(callBool(kit, "addVideoFilter", kFilter, filter));
  EXPECT_FALSE(callBool(kit, "addVideoFilter", kFilter, filter));
  EXPECT_EQ(g_calls, std::vector<std::string>{"addVideoFilter"});
  ASSERT_NE(g_filter, nullptr);

  jfieldID mode = env_->GetFieldID(env_->GetObjectClass(filter), "mode", "Ljava/lang/String;");
  const webrtc::VideoFrame in = webrtc::VideoFrame::Builder()
                                    .set_video_frame_buffer(webrtc::I420Buffer::Create(4, 2))
                                    .set_timestamp_rtp(1234)
                                    .build();
  struct Case {
    const char* mode;
    bool adapted;
  };
  const Case cases[] = {{"copy", true}, {"drop", false}, {"raise", false}, {"same", true}};
  for (const Case& c : cases) {
    env_->SetObjectField(filter, mode, env_->NewStringUTF(c.mode));
    webrtc::VideoFrame out = webrtc::VideoFrame::Builder()
                                 .set_video_frame_buffer(webrtc::I420Buffer::Create(2, 2))
                                 .set_timestamp_rtp(1)
                                 .build();
    bool adapted = false;
    // On a native thread, as the camera's filter node calls it.
    std::thread filtering([&] { adapted = g_filter->adaptFrame(in, out); });
    filtering.join();
    EXPECT_EQ(adapted, c.adapted) << c.mode;
    EXPECT_EQ(out.width(), c.adapted ? 4 : 2) << c.mode;
    EXPECT_EQ(out.timestamp(), c.adapted ? 1234u : 1u) << c.mode;
  }
  EXPECT_EQ(callString(filter, "frames"), "4x2,4x2,4x2,4x2");
  g_calls.clear();
  EXPECT_TRUE(callBool(kit, "removeVideoFilter", kFilter, filter));
  EXPECT_FALSE(callBool(kit, "removeVideoFilter", kFilter, filter));
  EXPECT_EQ(g_calls, std::vector<std::string>{"removeVideoFilter listed"});
  g_filter_answer = true;

  jobject observer = newObject("io/qovix/testing/RecordingFrameObserver", "()V");
  constexpr char kObserver[] = "(Lio/qovix/streaming/VideoFrameObserver;)I";
  g_calls.clear();
  EXPECT_EQ(callInt(kit, "registerVideoFrameObserver", kObserver, observer), 11);
  EXPECT_EQ(callInt(kit, "registerVideoFrameObserver", kObserver, observer), 0);
  EXPECT_EQ(callInt(kit, "registerVideoFrameObserver", kObserver, nullptr), -2);
  EXPECT_EQ(g_calls, std::vector<std::string>{"registerVideoFrameObserver"});
  ASSERT_NE(g_frame_observer, nullptr);
  std::vector<uint8_t> planes(4 * 2 + 2 * 2, 7);
  media::base::VideoFrame plain;
  plain.width = 4;
  plain.height = 2;
  plain.yStride = 4;
  plain.uStride = 2;
  plain.vStride = 2;
  plain.yBuffer = planes.data();
  plain.uBuffer = planes.data() + 8;
  plain.vBuffer = planes.data() + 10;
  plain.rotation = 90;
  bool delivered = false;
  std::thread major([&] { delivered = g_frame_observer->onFrame(plain); });
  major.join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(callString(observer, "frames"), "4x2 90");
  jmethodID unregister =
      env_->GetMethodID(env_->GetObjectClass(kit), "unregisterVideoFrameObserver",
                        "(Lio/qovix/streaming/VideoFrameObserver;)V");
  for (int i = 0; i < 2; ++i) {
    env_->CallVoidMethod(kit, unregister, observer);
    ASSERT_FALSE(env_->ExceptionCheck());
  }
  EXPECT_EQ(g_calls.back(), "unregisterVideoFrameObserver");
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_frame_observer, nullptr);
  EXPECT_EQ(callInt(kit, "destroy", "()I"), 0);
  EXPECT_FALSE(callBool(kit, "addVideoFilter", kFilter, filter));
}

TEST_F(StreamingKitNativesTest, RecordedAudioReachesJava) {
  jobject kit = makeKit();
  ASSERT_NE(kit, nullptr);
  jclass kit_class = env_->GetObjectClass(kit);
  auto version = static_cast<jstring>(env_->CallStaticObjectMethod(
      kit_class, env_->GetStaticMethodID(kit_class, "getSdkVersion", "()Ljava/lang/String;")));
  ASSERT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(webrtc::JavaToStdString(env_, version), "1.1.2");
  uint8_t storage[8] = {};
  jobject direct = env_->NewDirectByteBuffer(storage, sizeof(storage));
  constexpr char kEnable[] = "(Ljava/nio/ByteBuffer;Z)I";
  g_calls.clear();
  EXPECT_EQ(callInt(kit, "enableAudioFrameCallback", kEnable, direct, JNI_TRUE), 11);
  ASSERT_NE(g_audio_observer, nullptr);
  struct Case {
    uint32_t samples;
    uint32_t timestamp;
    bool copied;  // fits the 8-byte buffer
    const char* announced;
  };
  const Case cases[] = {
      {4, 7, true, "4 48000 1 2 7"},
      {16, 8, false, "16 48000 1 2 8"},  // 32 bytes: announced, not copied
      {2, 99, true, "2 48000 1 2 99"},   // Java raises; cleared
  };
  int frames = 0;
  for (const Case& c : cases) {
    std::memset(storage, 0, sizeof(storage));
    auto frame = std::make_unique<rtc::AudioPcmFrame>();
    frame->samplesPerChannel = c.samples;
    frame->sampleRateHz = 48000;
    frame->numChannels = 1;
    frame->bytesPerSample = 2;
    frame->captureTimestamp = c.timestamp;
    for (uint32_t i = 0; i < c.samples; ++i)
      frame->data[i] = static_cast<int16_t>(0x0101 * (i + 1));
    // From the kit's own thread, as the major worker delivers.
    std::thread major([&] { EXPECT_TRUE(g_audio_observer->onFrame(*frame)); });
    major.join();
    ++frames;
    EXPECT_EQ(callString(kit, "lastAudioFrame"), c.announced);
    EXPECT_EQ(callInt(kit, "audioFrames", "()I"), frames);
    EXPECT_EQ(storage[0], c.copied ? 1 : 0) << c.announced;
    EXPECT_EQ(storage[2 * c.samples - 1 < 8 ? 2 * c.samples - 1 : 7], c.copied ? c.samples : 0)
        << c.announced;
  }
  // A heap buffer has no direct address: frames are announced only.
  jclass byte_buffer = env_->FindClass("java/nio/ByteBuffer");
  jobject heap = env_->CallStaticObjectMethod(
      byte_buffer, env_->GetStaticMethodID(byte_buffer, "allocate", "(I)Ljava/nio/ByteBuffer;"),
      64);
  ASSERT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(callInt(kit, "enableAudioFrameCallback", kEnable, heap, JNI_TRUE), 12);
  auto frame = std::make_unique<rtc::AudioPcmFrame>();
  frame->samplesPerChannel = 1;
  frame->numChannels = 1;
  frame->bytesPerSample = 2;
  std::thread major([&] { g_audio_observer->onFrame(*frame); });
  major.join();
  EXPECT_EQ(callInt(kit, "audioFrames", "()I"), frames + 1);
  EXPECT_EQ(callInt(kit, "enableAudioFrameCallback", kEnable, nullptr, JNI_FALSE), 0);
  EXPECT_EQ(g_calls.back(), "unregisterAudioFrameObserver");
  EXPECT_EQ(g_audio_observer, nullptr);
  EXPECT_EQ(callInt(kit, "destroy", "()I"), 0);
  EXPECT_EQ(callInt(kit, "enableAudioFrameCallback", kEnable, direct, JNI_TRUE), -7);
}

}  // namespace
}  // namespace streaming
}  // namespace qovix
