#include "media_engine2/qovix/modules/video_capture/android/video_capture_android.h"

#include <jni.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/gl/android/jni/android_egl_provider.h"
#include "media_engine2/qovix/modules/video_capture/android/android_buffer_checks.h"
#include "media_engine2/qovix/modules/video_capture/android/camera_capture_android.h"
#include "media_engine2/qovix/modules/video_capture/android/capture_events.h"
#include "media_engine2/qovix/modules/video_capture/android/device_info_android.h"
#include "testing/jvm/jni_test.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/runtime/wait.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace videocapturemodule {
namespace {

using qovix::testing::JniTest;
using qovix::testing::Notifier;
using qovix::testing::RtcLogLines;

constexpr char kFactory[] = "io/qovix/rtc2/video/VideoCaptureFactory";
constexpr char kFormat[] = "io/qovix/rtc2/video/VideoCaptureFormat";
constexpr int kEglHandle = 4242;

// Frames as the capture module hands them over, waited on by the test.
class RecordingSink : public VideoFrameSink {
 public:
  void OnFrame(const VideoFrame& frame) override {
    notifier.update([&] { frames.push_back(frame); });
  }
  bool WaitFor(size_t count) {
    return notifier.waitUntil([&] { return frames.size() >= count; });
  }
  Notifier notifier;
  std::vector<VideoFrame> frames;
};

class RecordedEvents {
 public:
  RecordedEvents() {
    SetCaptureEventPublisher([this](const CaptureEvent& event) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    });
  }
  ~RecordedEvents() { SetCaptureEventPublisher(nullptr); }
  std::vector<CaptureEvent> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(events_);
  }

 private:
  std::mutex mutex_;
  std::vector<CaptureEvent> events_;
};

// Tightly packed I420 planes of a frame.
std::vector<uint8_t> Planes(const VideoFrame& frame) {
  rtc::scoped_refptr<I420BufferInterface> b = frame.video_frame_buffer()->ToI420();
  std::vector<uint8_t> out;
  if (!b) return out;
  auto append = [&out](const uint8_t* p, int stride, int w, int h) {
    for (int y = 0; y < h; ++y) out.insert(out.end(), p + y * stride, p + y * stride + w);
  };
  append(b->DataY(), b->StrideY(), b->width(), b->height());
  append(b->DataU(), b->StrideU(), b->ChromaWidth(), b->ChromaHeight());
  append(b->DataV(), b->StrideV(), b->ChromaWidth(), b->ChromaHeight());
  return out;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  if (sum == 0.0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

class AndroidCaptureTest : public JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    static std::once_flag once;
    std::call_once(once, [this] {
      RegisterCaptureNatives(env_);
      jni::InitGlobalEglProvider(env_);
    });
    // The provider's context is a stand-in handle the factory records.
    jclass provider_class = env_->FindClass("io/qovix/rtc2/gl/EglBaseProvider");
    jobject provider = Checked(env_->CallStaticObjectMethod(
        provider_class, env_->GetStaticMethodID(provider_class, "instance",
                                                "()Lio/qovix/rtc2/gl/EglBaseProvider;")));
    jclass context_class = env_->FindClass("io/qovix/testing/StandInEglContext");
    jobject context = Checked(env_->CallStaticObjectMethod(
        context_class,
        env_->GetStaticMethodID(context_class, "create",
                                "(J)Lio/qovix/base/internal/video/EglBase$Context;"),
        static_cast<jlong>(kEglHandle)));
    env_->SetObjectField(provider,
                         env_->GetFieldID(provider_class, "localContext",
                                          "Lio/qovix/base/internal/video/EglBase$Context;"),
                         context);
    factory_ = env_->FindClass(kFactory);
    env_->CallStaticVoidMethod(factory_, StaticMethod("resetForTesting", "()V"));
    Checked();
  }

  // -Xcheck:jni wants every call that may throw checked before the next.
  template <typename T>
  T Checked(T value) {
    EXPECT_FALSE(env_->ExceptionCheck());
    return value;
  }
  void Checked() { EXPECT_FALSE(env_->ExceptionCheck()); }

  jmethodID StaticMethod(const char* name, const char* signature) {
    return env_->GetStaticMethodID(factory_, name, signature);
  }
  void SetFactoryFlag(const char* name, bool value) {
    env_->SetStaticBooleanField(factory_, env_->GetStaticFieldID(factory_, name, "Z"),
                                value ? JNI_TRUE : JNI_FALSE);
  }
  // Replaces the camera table: names[i] with one format per entry of formats[i].
  void SetCameras(const std::vector<const char*>& names,
                  const std::vector<std::vector<std::vector<int>>>& formats) {
    jclass string_class = env_->FindClass("java/lang/String");
    jobjectArray j_names =
        env_->NewObjectArray(static_cast<jsize>(names.size()), string_class, nullptr);
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] != nullptr) {
        env_->SetObjectArrayElement(j_names, static_cast<jsize>(i), env_->NewStringUTF(names[i]));
      }
    }
    jclass format_class = env_->FindClass(kFormat);
    jmethodID make = env_->GetMethodID(format_class, "<init>", "(IIII)V");
    jclass array_class = env_->FindClass("[Lio/qovix/rtc2/video/VideoCaptureFormat;");
    jobjectArray j_all =
        env_->NewObjectArray(static_cast<jsize>(formats.size()), array_class, nullptr);
    for (size_t i = 0; i < formats.size(); ++i) {
      jobjectArray j_list =
          env_->NewObjectArray(static_cast<jsize>(formats[i].size()), format_class, nullptr);
      for (size_t k = 0; k < formats[i].size(); ++k) {
        const std::vector<int>& f = formats[i][k];
        env_->SetObjectArrayElement(
            j_list, static_cast<jsize>(k),
            Checked(env_->NewObject(format_class, make, f[0], f[1], f[2], f[3])));
      }
      env_->SetObjectArrayElement(j_all, static_cast<jsize>(i), j_list);
    }
    env_->CallStaticVoidMethod(
        factory_,
        StaticMethod("setCamerasForTesting",
                     "([Ljava/lang/String;[[Lio/qovix/rtc2/video/VideoCaptureFormat;)V"),
        j_names, j_all);
    Checked();
  }

  // Fields of the Java capture object behind a module.
  int IntField(jobject capture, const char* name) {
    return env_->GetIntField(capture, env_->GetFieldID(env_->GetObjectClass(capture), name, "I"));
  }
  void SetIntField(jobject capture, const char* name, int value) {
    env_->SetIntField(capture, env_->GetFieldID(env_->GetObjectClass(capture), name, "I"), value);
  }
  void SetBoolField(jobject capture, const char* name, bool value) {
    env_->SetBooleanField(capture, env_->GetFieldID(env_->GetObjectClass(capture), name, "Z"),
                          value ? JNI_TRUE : JNI_FALSE);
  }
  void CallJava(jobject object, const char* name, const char* signature, ...) {
    jmethodID method = env_->GetMethodID(env_->GetObjectClass(object), name, signature);
    va_list args;
    va_start(args, signature);
    env_->CallVoidMethodV(object, method, args);
    va_end(args);
    Checked();
  }
  jobject Direct(std::vector<uint8_t>* bytes) {
    return env_->NewDirectByteBuffer(bytes->data(), static_cast<jlong>(bytes->size()));
  }

  jclass factory_ = nullptr;
};

CaptureCapability Capability(int w, int h, int fps) {
  CaptureCapability c;
  c.width = w;
  c.height = h;
  c.max_fps = fps;
  c.video_type = VideoType::kI420;
  return c;
}

TEST_F(AndroidCaptureTest, DeviceInfoListsCamerasAndTheirFormats) {
  SetCameras({"front", "back"}, {{{640, 480, 35, 30},
                                  {1280, 720, 17, 30},
                                  {320, 240, 842094169, 15},
                                  {640, 360, 20, 24},
                                  {1920, 1080, 256, 30},
                                  {800, 600, 0x11, 10}},
                                 {{1280, 720, 17, 30}, {640, 480, 17, 15}}});
  std::unique_ptr<DeviceInfoAndroid> info = CreateDeviceInfoAndroid();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->DeviceCount(), 2);

  struct Expected {
    const char* id;
    std::vector<CaptureCapability> caps;
  };
  auto cap = [](int w, int h, int fps, VideoType type) {
    CaptureCapability c = Capability(w, h, fps);
    c.video_type = type;
    return c;
  };
  const Expected cases[] = {
      {"front",
       {cap(640, 480, 30, VideoType::kI420), cap(1280, 720, 30, VideoType::kNV21),
        cap(320, 240, 15, VideoType::kYV12), cap(640, 360, 24, VideoType::kYUY2),
        cap(800, 600, 10, VideoType::kNV21)}},
      {"back", {cap(1280, 720, 30, VideoType::kNV21), cap(640, 480, 15, VideoType::kNV21)}},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(info->CapabilityCount(c.id), static_cast<int32_t>(c.caps.size()));
    for (size_t i = 0; i < c.caps.size(); ++i) {
      CaptureCapability got;
      ASSERT_EQ(info->CapabilityAt(c.id, static_cast<uint32_t>(i), &got), 0);
      EXPECT_EQ(got, c.caps[i]) << i;
    }
  }
  EXPECT_EQ(info->CapabilityCount("side"), -1);
}

TEST_F(AndroidCaptureTest, DeviceNamesIdsAndBufferLimits) {
  // Index 0 "10", index 1 "1", index 2 unreadable.
  SetCameras({"10", "1", nullptr}, {{}, {}, {}});
  std::unique_ptr<DeviceInfoAndroid> info = CreateDeviceInfoAndroid();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->DeviceCount(), 3);
  // An id matches every name it begins: the lowest index wins.
  EXPECT_EQ(info->DeviceIndexById("1"), 0);
  EXPECT_EQ(info->DeviceIndexById("10"), 0);
  EXPECT_EQ(info->DeviceIndexById("2"), -1);
  EXPECT_EQ(info->DeviceIndexById(nullptr), -1);

  struct Case {
    uint32_t index;
    uint32_t name_length;
    uint32_t id_length;
    int32_t result;
    const char* name;
    const char* id;
  };
  const Case cases[] = {
      {0, 8, 8, 0, "10", "10"}, {1, 8, 8, 0, "1", "1"},
      {0, 8, 2, -1, "", ""},   // id buffer exactly the name's length
      {0, 2, 8, 0, "", "10"},  // name buffer too short: left untouched
      {2, 8, 8, -1, "", ""},   // unreadable name: no entry
      {7, 8, 8, -1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    char name[8] = "";
    char id[8] = "";
    RtcLogLines logs;
    EXPECT_EQ(info->DeviceName(c.index, name, c.name_length, id, c.id_length, nullptr, 0),
              c.result);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(id, c.id);
    if (c.result == 0 && c.name_length == 2) {
      EXPECT_TRUE(logs.contains(" is too long!"));
    }
  }
}

TEST_F(AndroidCaptureTest, JavaFailuresAreErrorsNotCrashes) {
  SetFactoryFlag("throwOnNextCall", true);
  EXPECT_EQ(CreateDeviceInfoAndroid(), nullptr);
  EXPECT_FALSE(env_->ExceptionCheck());

  RtcLogLines logs;
  struct Case {
    const char* id;
    const char* flag;
  };
  // An unknown camera, a factory that makes no camera.
  const Case cases[] = {{"side", nullptr}, {"front", "failCameraCreation"}};
  for (const Case& c : cases) {
    if (c.flag != nullptr) SetFactoryFlag(c.flag, true);
    EXPECT_EQ(CreateCameraCaptureModule(c.id, false), nullptr) << c.id;
  }
  EXPECT_EQ(logs.count("init videoCaptureCamera fail!"), 2);
  EXPECT_TRUE(logs.contains("can't find id by side"));
  EXPECT_EQ(CreateScreenCaptureModule(env_, nullptr), nullptr);
}

TEST_F(AndroidCaptureTest, CameraCreationHandsJavaTheFlagAndTheSharedContext) {
  for (bool texture : {false, true}) {
    rtc::scoped_refptr<CameraCaptureAndroid> camera = CreateCameraCaptureModule("back", texture);
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->HasSingleRef());
    EXPECT_EQ(camera->camera_index(), 1);
    EXPECT_STREQ(camera->CurrentDeviceId(), "back");
    EXPECT_EQ(env_->GetStaticBooleanField(factory_,
                                          env_->GetStaticFieldID(factory_, "lastTextureFlag", "Z")),
              texture ? JNI_TRUE : JNI_FALSE);
    jobject context = env_->GetStaticObjectField(
        factory_, env_->GetStaticFieldID(factory_, "lastEglContext",
                                         "Lio/qovix/base/internal/video/EglBase$Context;"));
    ASSERT_NE(context, nullptr);
    jmethodID handle =
        env_->GetMethodID(env_->GetObjectClass(context), "getNativeEglContext", "()J");
    EXPECT_EQ(Checked(env_->CallLongMethod(context, handle)), kEglHandle);
  }
}

TEST_F(AndroidCaptureTest, StartStopAndReleaseDriveTheJavaCapture) {
  rtc::scoped_refptr<CameraCaptureAndroid> camera = CreateCameraCaptureModule("front", false);
  ASSERT_NE(camera, nullptr);
  jobject java = env_->NewLocalRef(camera->JavaCapture());
  SetIntField(java, "framesToPush", 0);
  RtcLogLines logs;

  EXPECT_EQ(camera->StopCapture(), -1);
  EXPECT_TRUE(logs.contains("skip StopCapture, capture hasn't started"));
  EXPECT_EQ(IntField(java, "stopCalls"), 0);

  ASSERT_EQ(camera->StartCapture(Capability(640, 480, 30)), 0);
  EXPECT_TRUE(camera->IsCapturing());
  EXPECT_EQ(IntField(java, "allocatedWidth"), 640);
  EXPECT_EQ(IntField(java, "allocatedHeight"), 480);
  EXPECT_EQ(IntField(java, "allocatedFps"), 30);
  EXPECT_EQ(camera->StartCapture(Capability(640, 480, 30)), -1);
  EXPECT_TRUE(logs.contains("fail to StartCapture, duplicated start capture request "));
  EXPECT_EQ(IntField(java, "allocateCalls"), 1);
  CaptureCapability current;
  EXPECT_EQ(camera->CurrentCapability(&current), 0);
  EXPECT_EQ(current, Capability(640, 480, 30));

  EXPECT_EQ(camera->StopCapture(), 0);
  EXPECT_FALSE(camera->IsCapturing());
  EXPECT_EQ(IntField(java, "stopCalls"), 1);
  EXPECT_EQ(IntField(java, "deallocateCalls"), 1);

  // Failed starts: allocate refused, start refused, allocate throwing.
  struct Case {
    const char* field;
    bool is_throw;
  };
  const Case cases[] = {
      {"allocateResult", false}, {"startResult", false}, {"throwOnNextCall", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    SetBoolField(java, c.field, c.is_throw);
    EXPECT_EQ(camera->StartCapture(Capability(320, 240, 15)), -1);
    EXPECT_FALSE(camera->IsCapturing());
    EXPECT_FALSE(env_->ExceptionCheck());
    SetBoolField(java, c.field, !c.is_throw);
  }

  // A module released while capturing stops Java before disposing of it.
  ASSERT_EQ(camera->StartCapture(Capability(640, 480, 30)), 0);
  camera = nullptr;
  EXPECT_EQ(IntField(java, "stopCalls"), 2);
  EXPECT_EQ(IntField(java, "disposeCalls"), 1);
}

TEST_F(AndroidCaptureTest, CameraControlsReachJava) {
  rtc::scoped_refptr<CameraCaptureAndroid> camera = CreateCameraCaptureModule("front", false);
  ASSERT_NE(camera, nullptr);
  jobject java = camera->JavaCapture();
  EXPECT_TRUE(camera->isZoomSupported());
  EXPECT_FLOAT_EQ(camera->getMaxZoom(), 4.0f);
  EXPECT_EQ(camera->setZoom(2.5f), 0);
  EXPECT_EQ(camera->setZoom(9.0f), -1);
  EXPECT_TRUE(camera->isFocusSupported());
  EXPECT_EQ(camera->setFocus(0.25f, 0.75f), 0);
  EXPECT_FALSE(camera->isAutoFaceFocusSupported());
  EXPECT_EQ(camera->setAutoFaceFocus(true), -1);
  EXPECT_EQ(camera->setFaceDetection(true), 0);
  jclass clazz = env_->GetObjectClass(java);
  EXPECT_FLOAT_EQ(env_->GetFloatField(java, env_->GetFieldID(clazz, "zoom", "F")), 2.5f);
  EXPECT_FLOAT_EQ(env_->GetFloatField(java, env_->GetFieldID(clazz, "focusY", "F")), 0.75f);
  EXPECT_TRUE(env_->GetBooleanField(java, env_->GetFieldID(clazz, "faceDetection", "Z")));

  // Each control gives its failure answer when Java throws.
  SetBoolField(java, "throwOnNextCall", true);
  EXPECT_FALSE(camera->isZoomSupported());
  SetBoolField(java, "throwOnNextCall", true);
  EXPECT_EQ(camera->setFocus(0.5f, 0.5f), -1);
  SetBoolField(java, "throwOnNextCall", true);
  EXPECT_FLOAT_EQ(camera->getMaxZoom(), 0.0f);
  EXPECT_FALSE(env_->ExceptionCheck());

  // The screen module keeps the base's answers.
  jclass intent_class = env_->FindClass("android/content/Intent");
  jobject intent = Checked(env_->NewObject(
      intent_class, env_->GetMethodID(intent_class, "<init>", "(Ljava/lang/String;)V"),
      env_->NewStringUTF("screen")));
  rtc::scoped_refptr<VideoCaptureAndroid> screen = CreateScreenCaptureModule(env_, intent);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->CurrentDeviceId(), nullptr);
  EXPECT_FALSE(screen->isZoomSupported());
  EXPECT_EQ(screen->setZoom(2.0f), -1);
}

TEST_F(AndroidCaptureTest, CaptureThreadFramesReachTheSinks) {
  struct Case {
    const char* camera;
    int width;
    int height;
    int rotation;
    bool apply_rotation;
    int out_width;
    int out_height;
    VideoRotation out_rotation;
  };
  // "front" has 640x480 as I420 planes, "back" 1280x720 as a Java NV21 buffer.
  const Case cases[] = {
      {"front", 640, 480, 0, false, 640, 480, kVideoRotation_0},
      {"front", 640, 480, 90, false, 640, 480, kVideoRotation_90},
      {"front", 640, 480, 90, true, 480, 640, kVideoRotation_0},
      {"back", 1280, 720, 0, false, 1280, 720, kVideoRotation_0},
      {"back", 1280, 720, 270, true, 720, 1280, kVideoRotation_0},
      {"back", 1280, 720, 180, false, 1280, 720, kVideoRotation_180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.camera) + " " + std::to_string(c.rotation));
    SetCameras({"front", "back"}, {{{640, 480, 35, 30}}, {{1280, 720, 17, 30}}});
    rtc::scoped_refptr<CameraCaptureAndroid> camera = CreateCameraCaptureModule(c.camera, false);
    ASSERT_NE(camera, nullptr);
    auto sink = std::make_shared<RecordingSink>();
    camera->RegisterFrameSink(sink);
    camera->SetRotationApplied(c.apply_rotation);
    jobject java = camera->JavaCapture();
    SetIntField(java, "rotation", c.rotation);
    SetIntField(java, "framesToPush", 3);
    ASSERT_EQ(camera->StartCapture(Capability(c.width, c.height, 30)), 0);
    ASSERT_TRUE(sink->WaitFor(3));
    ASSERT_EQ(camera->StopCapture(), 0);
    auto hold = sink->notifier.lock();
    for (size_t i = 0; i < sink->frames.size(); ++i) {
      const VideoFrame& frame = sink->frames[i];
      EXPECT_EQ(frame.width(), c.out_width);
      EXPECT_EQ(frame.height(), c.out_height);
      EXPECT_EQ(frame.rotation(), c.out_rotation);
      // The pattern's luma rises by one per column and per frame.
      rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
      ASSERT_NE(i420, nullptr);
      if (c.out_rotation == kVideoRotation_0 && !c.apply_rotation) {
        EXPECT_EQ(i420->DataY()[5], static_cast<uint8_t>(5 + i));
        EXPECT_EQ(i420->DataY()[i420->StrideY() * 2 + 7], static_cast<uint8_t>(9 + i));
      }
    }
  }
}

TEST_F(AndroidCaptureTest, I420PlanesAreCheckedAgainstTheirBuffers) {
  struct Case {
    const char* name;
    int width;
    int height;
    int y_stride;
    int uv_stride;
    int pixel_stride;
    int y_short;  // bytes missing from the luma buffer
    int v_short;
    bool delivered;
  };
  const Case cases[] = {
      {"odd size", 641, 481, 641, 321, 1, 0, 0, true},
      {"padded strides", 640, 480, 704, 352, 1, 0, 0, true},
      {"interleaved chroma", 640, 480, 640, 640, 2, 0, 0, true},
      {"luma one byte short", 641, 481, 641, 321, 1, 1, 0, false},
      {"chroma one byte short", 640, 480, 640, 640, 2, 0, 1, false},
      {"stride narrower than a row", 640, 480, 600, 320, 1, 0, 0, false},
      {"pixel stride 3", 640, 480, 640, 960, 3, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::scoped_refptr<CameraCaptureAndroid> camera = CreateCameraCaptureModule("front", false);
    ASSERT_NE(camera, nullptr);
    auto sink = std::make_shared<RecordingSink>();
    camera->RegisterFrameSink(sink);
    jobject java = camera->JavaCapture();
    SetIntField(java, "framesToPush", 0);
    ASSERT_EQ(camera->StartCapture(Capability(c.width, c.height, 30)), 0);

    const int cw = (c.width + 1) / 2;
    const int ch = (c.height + 1) / 2;
    // Exactly the bytes a reader needs (the last row unpadded), less the cut.
    const size_t y_size = static_cast<size_t>(c.y_stride) * (c.height - 1) + c.width;
    const size_t uv_size =
        static_cast<size_t>(std::abs(c.uv_stride)) * (ch - 1) + (cw - 1) * c.pixel_stride + 1;
    std::vector<uint8_t> y(y_size - c.y_short, 0);
    std::vector<uint8_t> u(uv_size, 0);
    std::vector<uint8_t> v(uv_size - c.v_short, 0);
    for (int row = 0; row < c.height && c.y_stride >= c.width; ++row) {
      for (int col = 0; col < c.width; ++col) {
        const size_t at = static_cast<size_t>(row) * c.y_stride + col;
        if (at < y.size()) y[at] = static_cast<uint8_t>(row * 3 + col);
      }
    }
    for (int row = 0; row < ch; ++row) {
      for (int col = 0; col < cw; ++col) {
        const size_t at = static_cast<size_t>(row) * c.uv_stride + col * c.pixel_stride;
        if (at < u.size()) u[at] = static_cast<uint8_t>(40 + row);
        if (at < v.size()) v[at] = static_cast<uint8_t>(200 - col);
      }
    }
    RtcLogLines logs;
    CallJava(java, "deliverI420Planes",
             "(Ljava/nio/ByteBuffer;ILjava/nio/ByteBuffer;Ljava/nio/ByteBuffer;IIIII)V", Direct(&y),
             c.y_stride, Direct(&u), Direct(&v), c.uv_stride, c.pixel_stride, c.width, c.height, 0);
    EXPECT_EQ(camera->StopCapture(), 0);
    ASSERT_EQ(sink->frames.size(), c.delivered ? 1u : 0u);
    if (!c.delivered) {
      EXPECT_TRUE(logs.contains("dropping an I420 frame"));
      continue;
    }
    const std::vector<uint8_t> planes = Planes(sink->frames[0]);
    ASSERT_EQ(planes.size(), I420PictureSize(c.width, c.height));
    const size_t luma = static_cast<size_t>(c.width) * c.height;
    EXPECT_EQ(planes[static_cast<size_t>(c.width) * 7 + 11], static_cast<uint8_t>(7 * 3 + 11));
    EXPECT_EQ(planes[luma + static_cast<size_t>(cw) * (ch - 1) + 3],
              static_cast<uint8_t>(40 + ch - 1));
    EXPECT_EQ(planes[luma + static_cast<size_t>(cw) * ch + static_cast<size_t>(cw) * 2 + cw - 1],
              static_cast<uint8_t>(200 - (cw - 1)));
  }
}

TEST_F(AndroidCaptureTest, ForeignFrameSizeIsDroppedByTheFrameCheck) {
  // The frame description is the started capability: another size fails
  // the length check rather than being read with the wrong geometry.
  rtc::scoped_refptr<CameraCaptureAndroid> camera = CreateCameraCaptureModule("front", false);
  ASSERT_NE(camera, nullptr);
  auto sink = std::make_shared<RecordingSink>();
  camera->RegisterFrameSink(sink);
  SetIntField(camera->JavaCapture(), "framesToPush", 0);
  ASSERT_EQ(camera->StartCapture(Capability(640, 480, 30)), 0);
  std::vector<uint8_t> y(320 * 240), u(160 * 120), v(160 * 120);
  RtcLogLines logs;
  CallJava(camera->JavaCapture(), "deliverI420Planes",
           "(Ljava/nio/ByteBuffer;ILjava/nio/ByteBuffer;Ljava/nio/ByteBuffer;IIIII)V", Direct(&y),
           320, Direct(&u), Direct(&v), 160, 1, 320, 240, 0);
  EXPECT_EQ(camera->StopCapture(), 0);
  EXPECT_TRUE(sink->frames.empty());
  EXPECT_TRUE(logs.contains("Wrong incoming frame length."));
}

TEST_F(AndroidCaptureTest, JavaEventsArePublished) {
  rtc::scoped_refptr<CameraCaptureAndroid> camera = CreateCameraCaptureModule("front", false);
  ASSERT_NE(camera, nullptr);
  jobject java = camera->JavaCapture();
  RecordedEvents recorded;

  const int codes[][2] = {{0, 4}, {1, 4}, {2, 2}, {3, 3}, {4, 4}, {-7, 4}, {1000, 4}};
  for (const auto& code : codes) {
    CallJava(java, "reportError", "(ILjava/lang/String;)V", code[0], env_->NewStringUTF("boom"));
  }
  std::vector<CaptureEvent> events = recorded.Take();
  ASSERT_EQ(events.size(), sizeof(codes) / sizeof(codes[0]));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].id, kCaptureErrorEvent);
    EXPECT_EQ(events[i].values, (std::vector<int32_t>{1, codes[i][1]})) << codes[i][0];
  }

  CallJava(java, "reportFocusArea", "(IIII)V", 10, -20, 30, 40);
  events = recorded.Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, kCaptureFocusAreaEvent);
  EXPECT_EQ(events[0].values, (std::vector<int32_t>{10, -20, 30, 40}));

  jclass rect_class = env_->FindClass("android/graphics/Rect");
  jmethodID make = env_->GetMethodID(rect_class, "<init>", "(IIII)V");
  jobjectArray rects = env_->NewObjectArray(2, rect_class, nullptr);
  env_->SetObjectArrayElement(rects, 0,
                              Checked(env_->NewObject(rect_class, make, 10, 20, 110, 220)));
  env_->SetObjectArrayElement(rects, 1, Checked(env_->NewObject(rect_class, make, 0, 5, 50, 9)));
  struct Case {
    jlong count;
    jobjectArray array;
    size_t faces;
  };
  // The count Java claims is clamped to what the array holds.
  const Case cases[] = {{0, rects, 0}, {1, rects, 1},  {2, rects, 2},
                        {9, rects, 2}, {-3, rects, 0}, {4, nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    CallJava(java, "reportFaces", "(II[Landroid/graphics/Rect;J)V", 640, 480, c.array, c.count);
    events = recorded.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, kCaptureFaceEvent);
    EXPECT_EQ(events[0].values, (std::vector<int32_t>{640, 480}));
    ASSERT_EQ(events[0].faces.size(), c.faces);
    EXPECT_EQ(events[0].distances, std::vector<int32_t>(c.faces, 0));
    if (c.faces >= 1) {
      EXPECT_EQ(events[0].faces[0].x, 10);
      EXPECT_EQ(events[0].faces[0].y, 20);
      EXPECT_EQ(events[0].faces[0].width, 100);
      EXPECT_EQ(events[0].faces[0].height, 200);
    }
    if (c.faces == 2) {
      EXPECT_EQ(events[0].faces[1].height, 4);
    }
  }
}

TEST_F(AndroidCaptureTest, CameraFormatsMatchFfmpegConversion) {
  // ffmpeg makes an NV21 picture and its I420 form; the picture enters
  // once as a Java NV21 buffer and once as camera planes with interleaved
  // chroma (V first, as NV21 lays it out).
  constexpr int kWidth = 352;
  constexpr int kHeight = 288;
  qovix::testing::ScratchDir dir;
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  std::string output;
  ASSERT_EQ(qovix::testing::RunCommand(
                "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                    " -frames:v 1 -pix_fmt nv21 -f rawvideo " + dir.Path("in.nv21"),
                &output),
            0)
      << output;
  ASSERT_EQ(qovix::testing::RunCommand("ffmpeg -hide_banner -loglevel error -y -f rawvideo "
                                       "-pix_fmt nv21 -s " +
                                           size + " -i " + dir.Path("in.nv21") +
                                           " -pix_fmt yuv420p -f rawvideo " + dir.Path("ref.yuv"),
                                       &output),
            0)
      << output;
  std::vector<uint8_t> nv21 = qovix::testing::ReadBinaryFile(dir.Path("in.nv21"));
  const std::vector<uint8_t> reference = qovix::testing::ReadBinaryFile(dir.Path("ref.yuv"));
  ASSERT_EQ(nv21.size(), static_cast<size_t>(kWidth * kHeight * 3 / 2));
  ASSERT_EQ(reference.size(), nv21.size());

  for (int route = 0; route < 2; ++route) {
    SCOPED_TRACE(route == 0 ? "java NV21 buffer" : "interleaved planes");
    rtc::scoped_refptr<CameraCaptureAndroid> camera = CreateCameraCaptureModule("front", false);
    ASSERT_NE(camera, nullptr);
    auto sink = std::make_shared<RecordingSink>();
    camera->RegisterFrameSink(sink);
    jobject java = camera->JavaCapture();
    SetIntField(java, "framesToPush", 0);
    ASSERT_EQ(camera->StartCapture(Capability(kWidth, kHeight, 30)), 0);
    if (route == 0) {
      jbyteArray bytes = env_->NewByteArray(static_cast<jsize>(nv21.size()));
      env_->SetByteArrayRegion(bytes, 0, static_cast<jsize>(nv21.size()),
                               reinterpret_cast<const jbyte*>(nv21.data()));
      jclass nv21_class = env_->FindClass("io/qovix/base/NV21Buffer");
      jobject buffer = Checked(env_->NewObject(
          nv21_class, env_->GetMethodID(nv21_class, "<init>", "([BII)V"), bytes, kWidth, kHeight));
      CallJava(java, "deliverBuffer", "(Lio/qovix/base/VideoFrame$Buffer;IJ)V", buffer, 0,
               static_cast<jlong>(33000000));
    } else {
      const size_t luma = static_cast<size_t>(kWidth) * kHeight;
      jobject y = env_->NewDirectByteBuffer(nv21.data(), static_cast<jlong>(luma));
      jobject v = env_->NewDirectByteBuffer(nv21.data() + luma, static_cast<jlong>(luma / 2 - 1));
      jobject u =
          env_->NewDirectByteBuffer(nv21.data() + luma + 1, static_cast<jlong>(luma / 2 - 1));
      CallJava(java, "deliverI420Planes",
               "(Ljava/nio/ByteBuffer;ILjava/nio/ByteBuffer;Ljava/nio/ByteBuffer;IIIII)V", y,
               kWidth, u, v, kWidth, 2, kWidth, kHeight, 0);
    }
    EXPECT_EQ(camera->StopCapture(), 0);
    ASSERT_EQ(sink->frames.size(), 1u);
    EXPECT_GE(Psnr(Planes(sink->frames[0]), reference), 50.0);
  }
}

TEST(AndroidBufferChecksTest, PlaneGeometry) {
  struct Case {
    PlaneGeometry plane;
    int64_t extent;
  };
  const Case cases[] = {
      {{100, 10, 1, 10, 10}, 100},
      {{99, 10, 1, 10, 10}, 100},
      {{91, 10, 1, 1, 10}, 91},
      {{0, 10, 2, 5, 1}, 9},
      {{1000, 9, 2, 5, 1}, 9},
      {{1000, 8, 2, 5, 1}, -1},
      {{1000, 0, 1, 1, 1}, -1},
      {{1000, 10, 0, 1, 1}, -1},
      {{1000, 10, 1, 0, 1}, -1},
      {{1000, 10, 1, 1, -1}, -1},
      {{INT64_MAX, 0x7fffffff, 2, 0x3fffffff, 0x7fffffff},
       static_cast<int64_t>(0x7fffffff) * 0x7ffffffe + 0x7ffffffd},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaneExtent(c.plane), c.extent);
    EXPECT_EQ(PlaneFits(c.plane), c.extent > 0 && c.plane.capacity >= c.extent);
  }
  EXPECT_EQ(I420PictureSize(641, 481), 641u * 481u + 2u * 321u * 241u);
  EXPECT_EQ(I420PictureSize(0, 10), 0u);
  EXPECT_EQ(I420PictureSize(kMaxCaptureSide + 1, 2), 0u);
}

}  // namespace
}  // namespace videocapturemodule
}  // namespace webrtc
