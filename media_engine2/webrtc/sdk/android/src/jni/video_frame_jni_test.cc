// Codec value conversions, encoded images, frame and buffer bridges and the
// pixel natives, in the embedded VM.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "libyuv/planar_functions.h"
#include "libyuv/rotate.h"
#include "libyuv/scale.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_codec_jni.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_natives.h"
#include "testing/jvm/jni_test.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace jni {
namespace {

class VideoJniTest : public qovix::testing::JniTest {
 protected:
  jclass Class(const char* name) {
    jclass clazz = env_->FindClass(name);
    EXPECT_NE(clazz, nullptr) << name;
    return clazz;
  }
  jobject Direct(std::vector<uint8_t>* bytes) {
    return env_->NewDirectByteBuffer(bytes->data(), static_cast<jlong>(bytes->size()));
  }
  std::vector<uint8_t> BufferBytes(jobject buffer) {
    const auto* data = static_cast<const uint8_t*>(env_->GetDirectBufferAddress(buffer));
    const jlong size = env_->GetDirectBufferCapacity(buffer);
    return std::vector<uint8_t>(data, data + size);
  }
  std::string CallString(jobject obj, const char* method) {
    jclass clazz = env_->GetObjectClass(obj);
    jmethodID id = env_->GetMethodID(clazz, method, "()Ljava/lang/String;");
    auto j_string = static_cast<jstring>(env_->CallObjectMethod(obj, id));
    return JavaToStdString(env_, j_string);
  }
  jobject Field(jobject obj, const char* name, const char* signature) {
    jfieldID id = env_->GetFieldID(env_->GetObjectClass(obj), name, signature);
    return env_->GetObjectField(obj, id);
  }
  int JavaI420Live() {
    jclass clazz = Class("io/qovix/base/JavaI420Buffer");
    return env_->GetStaticIntField(clazz, env_->GetStaticFieldID(clazz, "liveBuffers", "I"));
  }
  int RefCount(jobject java_i420) {
    jclass clazz = env_->GetObjectClass(java_i420);
    return env_->CallIntMethod(java_i420, env_->GetMethodID(clazz, "refCountForTesting", "()I"));
  }
  jobject AllocateJavaI420(int width, int height) {
    jclass clazz = Class("io/qovix/base/JavaI420Buffer");
    jmethodID allocate =
        env_->GetStaticMethodID(clazz, "allocate", "(II)Lio/qovix/base/JavaI420Buffer;");
    return env_->CallStaticObjectMethod(clazz, allocate, width, height);
  }
};

TEST_F(VideoJniTest, CodecInfoCrossesInKeyOrderAndBack) {
  SdpVideoFormat format("H264");
  format.parameters["b"] = "2";
  format.parameters["a"] = "1";
  JavaLocalRef<jobject> info = NativeToJavaCodecInfo(env_, format);
  ASSERT_FALSE(info.is_null());
  jobject params = Field(info.obj(), "params", "Ljava/util/Map;");
  jclass map_class = Class("java/util/Map");
  jobject key_set =
      env_->CallObjectMethod(params, env_->GetMethodID(map_class, "keySet", "()Ljava/util/Set;"));
  jobject iterator = env_->CallObjectMethod(
      key_set, env_->GetMethodID(Class("java/util/Set"), "iterator", "()Ljava/util/Iterator;"));
  jobject first = env_->CallObjectMethod(
      iterator, env_->GetMethodID(Class("java/util/Iterator"), "next", "()Ljava/lang/Object;"));
  EXPECT_EQ(JavaToStdString(env_, static_cast<jstring>(first)), "a");
  EXPECT_EQ(JavaToNativeVideoFormat(env_, info.obj()), format);
}

TEST_F(VideoJniTest, StatusesAndMetadataConvert) {
  jclass status_class = Class("io/qovix/base/internal/video/VideoCodecStatus");
  const struct {
    const char* name;
    int32_t number;
  } kStatuses[] = {{"OK", 0},
                   {"NO_OUTPUT", 1},
                   {"ERROR", -1},
                   {"UNINITIALIZED", -7},
                   {"FALLBACK_SOFTWARE", -13}};
  for (const auto& status : kStatuses) {
    jobject value = env_->GetStaticObjectField(
        status_class, env_->GetStaticFieldID(status_class, status.name,
                                             "Lio/qovix/base/internal/video/VideoCodecStatus;"));
    EXPECT_EQ(JavaToNativeCodecStatus(env_, value), status.number) << status.name;
  }
  EXPECT_EQ(JavaToNativeCodecStatus(env_, nullptr), -1);

  EXPECT_TRUE(JavaToNativeCodecMetadata(env_, nullptr).empty());
  jclass info_class = Class("io/qovix/base/internal/video/CodecSpecificInfo");
  jmethodID ctor = env_->GetMethodID(info_class, "<init>", "(Ljava/nio/ByteBuffer;)V");
  jobject no_buffer = env_->NewObject(info_class, ctor, nullptr);
  EXPECT_TRUE(JavaToNativeCodecMetadata(env_, no_buffer).empty());
  EXPECT_TRUE(NativeToJavaCodecMetadata(env_, {}).is_null());
  EXPECT_TRUE(NativeToJavaCodecSpecificInfo(env_, nullptr).is_null());

  std::vector<uint8_t> metadata = {7, 0, 255, 3};
  JavaLocalRef<jobject> j_info = NativeToJavaCodecMetadata(env_, metadata);
  ASSERT_FALSE(j_info.is_null());
  metadata[0] = 99;  // Java holds its own bytes
  EXPECT_EQ(JavaToNativeCodecMetadata(env_, j_info.obj()), (std::vector<uint8_t>{7, 0, 255, 3}));
  CodecSpecificInfo native_info;
  native_info.metadata = {5};
  JavaLocalRef<jobject> from_info = NativeToJavaCodecSpecificInfo(env_, &native_info);
  EXPECT_EQ(JavaToNativeCodecMetadata(env_, from_info.obj()), std::vector<uint8_t>{5});
}

TEST_F(VideoJniTest, EncodedImageCarriesTimesQpAndItsOwnBytes) {
  std::vector<uint8_t> bytes = {1, 2, 3, 4};
  EncodedImage image(bytes.data(), bytes.size(), bytes.size());
  image.capture_time_ms = 7;
  image.encoded_width = 640;
  image.encoded_height = 360;
  image.frame_type = kVideoFrameKey;
  image.rotation = kVideoRotation_90;
  image.complete_frame = true;
  const struct {
    int32_t qp;
    bool null_qp;
  } kCases[] = {{-1, true}, {0, false}, {31, false}};
  for (const auto& c : kCases) {
    image.qp_ = c.qp;
    JavaLocalRef<jobject> j_image = EncodedImageToJava(env_, image);
    ASSERT_FALSE(j_image.is_null());
    jclass clazz = env_->GetObjectClass(j_image.obj());
    EXPECT_EQ(env_->GetLongField(j_image.obj(), env_->GetFieldID(clazz, "captureTimeNs", "J")),
              7000000);
    EXPECT_EQ(env_->GetIntField(j_image.obj(), env_->GetFieldID(clazz, "encodedWidth", "I")), 640);
    EXPECT_EQ(env_->GetIntField(j_image.obj(), env_->GetFieldID(clazz, "rotation", "I")), 90);
    jobject qp = Field(j_image.obj(), "qp", "Ljava/lang/Integer;");
    EXPECT_EQ(qp == nullptr, c.null_qp);
    if (qp != nullptr) {
      EXPECT_EQ(JavaIntegerToOptionalInt(env_, qp), c.qp);
    }
    jobject type =
        Field(j_image.obj(), "frameType", "Lio/qovix/base/internal/video/EncodedImage$FrameType;");
    EXPECT_EQ(CallString(type, "name"), "VideoFrameKey");
    jobject buffer = Field(j_image.obj(), "buffer", "Ljava/nio/ByteBuffer;");
    EXPECT_NE(env_->GetDirectBufferAddress(buffer), bytes.data());
    bytes[0] = 9;
    EXPECT_EQ(BufferBytes(buffer), (std::vector<uint8_t>{1, 2, 3, 4}));
    bytes[0] = 1;
  }
}

TEST_F(VideoJniTest, FrameTypeArrays) {
  JavaLocalRef<jobjectArray> empty = FrameTypesToJavaArray(env_, {});
  ASSERT_FALSE(empty.is_null());
  EXPECT_EQ(env_->GetArrayLength(empty.obj()), 0);
  JavaLocalRef<jobjectArray> types =
      FrameTypesToJavaArray(env_, {kVideoFrameDelta, kVideoFrameKey, kVideoFrameDelta});
  ASSERT_EQ(env_->GetArrayLength(types.obj()), 3);
  const char* names[] = {"VideoFrameDelta", "VideoFrameKey", "VideoFrameDelta"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(CallString(env_->GetObjectArrayElement(types.obj(), i), "name"), names[i]);
  }
}

TEST_F(VideoJniTest, H264ProfileComparisonFromJava) {
  jclass utils = Class("io/qovix/base/internal/video/H264Utils");
  jmethodID same =
      env_->GetStaticMethodID(utils, "isSameH264Profile", "(Ljava/util/Map;Ljava/util/Map;)Z");
  const struct {
    const char* first;  // null: no profile-level-id
    const char* second;
    bool same;
  } kCases[] = {{nullptr, nullptr, true},  {"42e01f", "42001f", false}, {"42e01f", "42e020", true},
                {nullptr, "42e01f", true}, {"640c1f", "42e01f", false}, {"zz", "42e01f", false}};
  for (const auto& c : kCases) {
    JavaHashMapWriter first(env_);
    JavaHashMapWriter second(env_);
    JavaLocalRef<jstring> key = NativeToJavaString(env_, "profile-level-id");
    if (c.first != nullptr) first.put(key.obj(), NativeToJavaString(env_, c.first).obj());
    if (c.second != nullptr) second.put(key.obj(), NativeToJavaString(env_, c.second).obj());
    EXPECT_EQ(env_->CallStaticBooleanMethod(utils, same, first.map().obj(), second.map().obj()),
              c.same ? JNI_TRUE : JNI_FALSE)
        << (c.first ? c.first : "-") << " vs " << (c.second ? c.second : "-");
  }
}

TEST_F(VideoJniTest, JavaFrameRoundTripKeepsTheJavaBuffer) {
  const int live_before = JavaI420Live();
  jobject j_buffer = AllocateJavaI420(4, 2);
  jclass frame_class = Class("io/qovix/base/VideoFrame");
  jobject j_frame = env_->NewObject(
      frame_class,
      env_->GetMethodID(frame_class, "<init>", "(Lio/qovix/base/VideoFrame$Buffer;IJ)V"), j_buffer,
      180, static_cast<jlong>(1999999));
  {
    VideoFrame frame = JavaToNativeVideoFrame(env_, j_frame, 1234);
    EXPECT_EQ(frame.render_time_ms(), 1);
    EXPECT_EQ(frame.timestamp(), 1234u);
    EXPECT_EQ(frame.rotation(), kVideoRotation_180);
    EXPECT_EQ(frame.video_frame_buffer()->type(), VideoFrameBuffer::Type::kNative);
    EXPECT_EQ(frame.video_frame_buffer()->width(), 4);
    EXPECT_EQ(RefCount(j_buffer), 2);  // the native frame's own reference
    ReleaseJavaVideoFrame(env_, j_frame);
    EXPECT_EQ(RefCount(j_buffer), 1);

    JavaLocalRef<jobject> back = NativeToJavaVideoFrame(env_, frame);
    ASSERT_FALSE(back.is_null());
    EXPECT_EQ(JavaVideoFrameTimestampNs(env_, back.obj()), 1000000);
    jobject back_buffer = env_->CallObjectMethod(
        back.obj(),
        env_->GetMethodID(frame_class, "getBuffer", "()Lio/qovix/base/VideoFrame$Buffer;"));
    EXPECT_TRUE(env_->IsSameObject(back_buffer, j_buffer));
    EXPECT_EQ(RefCount(j_buffer), 2);
    ReleaseJavaVideoFrame(env_, back.obj());
    EXPECT_EQ(RefCount(j_buffer), 1);

    // Pixels on demand, at the wrapper's size.
    rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    ASSERT_TRUE(i420);
    EXPECT_EQ(i420->width(), 4);
    EXPECT_EQ(i420->height(), 2);
    EXPECT_EQ(i420->StrideY(), 4);
  }
  EXPECT_EQ(JavaI420Live(), live_before);  // the last native reference released Java's
}

TEST_F(VideoJniTest, NativeFrameToJavaAndReleaseRestoresTheCount) {
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::CreateUnpooled(6, 4, 8, 4, 4);
  for (int i = 0; i < 8 * 4; ++i) buffer->MutableDataY()[i] = static_cast<uint8_t>(i);
  std::memset(buffer->MutableDataU(), 60, 4 * 2);
  std::memset(buffer->MutableDataV(), 200, 4 * 2);
  EXPECT_TRUE(buffer->HasOneRef());
  VideoFrame frame(buffer, 90, 5, kVideoRotation_0);
  JavaLocalRef<jobject> j_frame = NativeToJavaVideoFrame(env_, frame);
  ASSERT_FALSE(j_frame.is_null());
  EXPECT_EQ(JavaVideoFrameTimestampNs(env_, j_frame.obj()), 5000000);
  jclass frame_class = Class("io/qovix/base/VideoFrame");
  jobject j_buffer = env_->CallObjectMethod(
      j_frame.obj(),
      env_->GetMethodID(frame_class, "getBuffer", "()Lio/qovix/base/VideoFrame$Buffer;"));
  jclass i420_class = Class("io/qovix/base/VideoFrame$I420Buffer");
  jobject y = env_->CallObjectMethod(
      j_buffer, env_->GetMethodID(i420_class, "getDataY", "()Ljava/nio/ByteBuffer;"));
  EXPECT_EQ(env_->GetDirectBufferAddress(y), buffer->DataY());  // no copy
  EXPECT_EQ(env_->GetDirectBufferCapacity(y), 8 * 4);
  EXPECT_EQ(env_->CallIntMethod(j_buffer, env_->GetMethodID(i420_class, "getStrideY", "()I")), 8);
  // Back to native while Java still holds it: a wrapper over the Java view.
  frame = VideoFrame(nullptr, 0, 0, kVideoRotation_0);
  EXPECT_FALSE(buffer->HasOneRef());
  ReleaseJavaVideoFrame(env_, j_frame.obj());
  EXPECT_TRUE(buffer->HasOneRef());
}

TEST_F(VideoJniTest, JavaI420BufferWithPlanesTooSmallIsRefused) {
  qovix::testing::RtcLogLines log(rtc::LS_ERROR);
  jclass clazz = Class("io/qovix/base/JavaI420Buffer");
  // Java's own wrap refuses.
  jmethodID wrap = env_->GetStaticMethodID(
      clazz, "wrap",
      "(IILjava/nio/ByteBuffer;ILjava/nio/ByteBuffer;ILjava/nio/ByteBuffer;ILjava/lang/Runnable;)"
      "Lio/qovix/base/JavaI420Buffer;");
  std::vector<uint8_t> y(10);
  std::vector<uint8_t> u(4);
  std::vector<uint8_t> v(4);
  env_->CallStaticObjectMethod(clazz, wrap, 4, 4, Direct(&y), 4, Direct(&u), 2, Direct(&v), 2,
                               nullptr);
  EXPECT_TRUE(env_->ExceptionCheck());
  env_->ExceptionClear();
  // A buffer that slipped past Java (made without the checks) is refused
  // natively, and its reference is given back.
  const int live_before = JavaI420Live();
  jmethodID raw = env_->GetMethodID(clazz, "<init>",
                                    "(IILjava/nio/ByteBuffer;ILjava/nio/ByteBuffer;ILjava/nio/"
                                    "ByteBuffer;ILjava/lang/Runnable;)V");
  const struct {
    int stride_y;
    size_t y_size;
    int stride_u;
  } kBad[] = {{4, 15, 2}, {3, 16, 2}, {4, 16, 1}};
  for (const auto& bad : kBad) {
    std::vector<uint8_t> plane_y(bad.y_size);
    jobject j_buffer = env_->NewObject(clazz, raw, 4, 4, Direct(&plane_y), bad.stride_y, Direct(&u),
                                       bad.stride_u, Direct(&v), 2, nullptr);
    EXPECT_EQ(JavaI420Live(), live_before + 1);
    EXPECT_FALSE(WrapOwnedJavaI420Buffer(env_, 4, 4, j_buffer));
    EXPECT_EQ(JavaI420Live(), live_before);
  }
  EXPECT_EQ(log.count("Java I420 buffer refused"), 3);
}

// Planes whose every byte tells where it came from.
struct PatternI420 {
  PatternI420(int width, int height, int stride_y, int stride_uv)
      : width(width),
        height(height),
        stride_y(stride_y),
        stride_uv(stride_uv),
        y(static_cast<size_t>(stride_y) * height),
        u(static_cast<size_t>(stride_uv) * ((height + 1) / 2)),
        v(static_cast<size_t>(stride_uv) * ((height + 1) / 2)) {
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < stride_y; ++c) y[r * stride_y + c] = static_cast<uint8_t>(r * 16 + c);
    }
    for (int r = 0; r < (height + 1) / 2; ++r) {
      for (int c = 0; c < stride_uv; ++c) {
        u[r * stride_uv + c] = static_cast<uint8_t>(r * 8 + c);
        v[r * stride_uv + c] = static_cast<uint8_t>(128 + r * 8 + c);
      }
    }
  }
  int width;
  int height;
  int stride_y;
  int stride_uv;
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;
};

// A destination with guard bytes after each plane.
struct GuardedI420 {
  static constexpr uint8_t kGuard = 0xEE;
  static constexpr size_t kSlack = 64;
  GuardedI420(int width, int height)
      : width(width),
        height(height),
        y(static_cast<size_t>(width) * height + kSlack, kGuard),
        u(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2) + kSlack, kGuard),
        v(u.size(), kGuard) {}
  bool Untouched() const {
    for (const auto* plane : {&y, &u, &v}) {
      for (uint8_t b : *plane) {
        if (b != kGuard) return false;
      }
    }
    return true;
  }
  bool GuardsIntact() const {
    for (const auto* plane : {&y, &u, &v}) {
      for (size_t i = plane->size() - kSlack; i < plane->size(); ++i) {
        if ((*plane)[i] != kGuard) return false;
      }
    }
    return true;
  }
  int width;
  int height;
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;
};

TEST_F(VideoJniTest, I420CropStartsChromaAtHalfTheOffset) {
  PatternI420 src(12, 8, 12, 6);
  GuardedI420 dst(4, 4);
  Java_io_qovix_base_JavaI420Buffer_nativeCropAndScaleI420(
      env_, nullptr, Direct(&src.y), 12, Direct(&src.u), 6, Direct(&src.v), 6, 5, 3, 4, 4,
      Direct(&dst.y), 4, Direct(&dst.u), 2, Direct(&dst.v), 2, 4, 4);
  EXPECT_EQ(dst.y[0], 3 * 16 + 5);
  EXPECT_EQ(dst.y[4 + 3], 4 * 16 + 8);
  EXPECT_EQ(dst.u[0], 1 * 8 + 2);  // 2 columns and 1 row in
  EXPECT_EQ(dst.v[0], 128 + 1 * 8 + 2);
  EXPECT_TRUE(dst.GuardsIntact());
}

TEST_F(VideoJniTest, I420CropAndScaleThroughJavaMatchesLibyuv) {
  PatternI420 src(64, 48, 64, 32);
  jclass clazz = Class("io/qovix/base/JavaI420Buffer");
  jobject j_src = env_->CallStaticObjectMethod(
      clazz,
      env_->GetStaticMethodID(
          clazz, "wrap",
          "(IILjava/nio/ByteBuffer;ILjava/nio/ByteBuffer;ILjava/nio/ByteBuffer;ILjava/lang/"
          "Runnable;)Lio/qovix/base/JavaI420Buffer;"),
      64, 48, Direct(&src.y), 64, Direct(&src.u), 32, Direct(&src.v), 32, nullptr);
  jobject scaled = env_->CallObjectMethod(
      j_src, env_->GetMethodID(clazz, "cropAndScale", "(IIIIII)Lio/qovix/base/VideoFrame$Buffer;"),
      8, 6, 40, 30, 20, 14);
  ASSERT_FALSE(env_->ExceptionCheck());
  rtc::scoped_refptr<I420BufferInterface> ours = WrapOwnedJavaI420Buffer(env_, 20, 14, scaled);
  ASSERT_TRUE(ours);
  std::vector<uint8_t> y(20 * 14);
  std::vector<uint8_t> u(10 * 7);
  std::vector<uint8_t> v(10 * 7);
  libyuv::I420Scale(src.y.data() + 8 + 6 * 64, 64, src.u.data() + 4 + 3 * 32, 32,
                    src.v.data() + 4 + 3 * 32, 32, 40, 30, y.data(), 20, u.data(), 10, v.data(), 10,
                    20, 14, libyuv::kFilterBox);
  EXPECT_EQ(std::vector<uint8_t>(ours->DataY(), ours->DataY() + y.size()), y);
  EXPECT_EQ(std::vector<uint8_t>(ours->DataU(), ours->DataU() + u.size()), u);
  EXPECT_EQ(std::vector<uint8_t>(ours->DataV(), ours->DataV() + v.size()), v);
  env_->CallVoidMethod(j_src, env_->GetMethodID(clazz, "release", "()V"));
}

// Semi-planar source: luma pattern, chroma pairs (first, second) by pair index.
std::vector<uint8_t> SemiPlanar(int width, int height, int stride, int slice_height) {
  std::vector<uint8_t> data(static_cast<size_t>(stride) * slice_height +
                            static_cast<size_t>(stride) * ((height + 1) / 2));
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) data[r * stride + c] = static_cast<uint8_t>(r * 16 + c);
  }
  uint8_t* uv = data.data() + static_cast<size_t>(stride) * slice_height;
  for (int r = 0; r < (height + 1) / 2; ++r) {
    for (int pair = 0; pair < (width + 1) / 2; ++pair) {
      uv[r * stride + 2 * pair] = static_cast<uint8_t>(r * 8 + pair);
      uv[r * stride + 2 * pair + 1] = static_cast<uint8_t>(128 + r * 8 + pair);
    }
  }
  return data;
}

TEST_F(VideoJniTest, Nv12CropMovesLumaThreeAndChromaOnePair) {
  std::vector<uint8_t> src = SemiPlanar(8, 4, 10, 6);
  GuardedI420 dst(4, 2);
  Java_io_qovix_base_NV12Buffer_nativeCropAndScale(env_, nullptr, 3, 0, 4, 2, 4, 2, Direct(&src), 8,
                                                   4, 10, 6, Direct(&dst.y), 4, Direct(&dst.u), 2,
                                                   Direct(&dst.v), 2);
  EXPECT_EQ(dst.y[0], 3);
  EXPECT_EQ(dst.y[4], 16 + 3);
  EXPECT_EQ(dst.u[0], 1);  // pair 1 (2 bytes in)
  EXPECT_EQ(dst.v[0], 128 + 1);
  EXPECT_EQ(dst.u[1], 2);
  EXPECT_TRUE(dst.GuardsIntact());
}

TEST_F(VideoJniTest, Nv21PutsVFirstBytesIntoTheVPlane) {
  std::vector<uint8_t> src8 = SemiPlanar(4, 4, 4, 4);  // pairs: (V, U) for NV21
  jbyteArray array = env_->NewByteArray(static_cast<jsize>(src8.size()));
  env_->SetByteArrayRegion(array, 0, static_cast<jsize>(src8.size()),
                           reinterpret_cast<const jbyte*>(src8.data()));
  GuardedI420 dst(4, 4);
  Java_io_qovix_base_NV21Buffer_nativeCropAndScale(env_, nullptr, 0, 0, 4, 4, 4, 4, array, 4, 4,
                                                   Direct(&dst.y), 4, Direct(&dst.u), 2,
                                                   Direct(&dst.v), 2);
  EXPECT_EQ(dst.v[0], 0);  // first byte of the pair is V
  EXPECT_EQ(dst.u[0], 128);
  EXPECT_EQ(dst.u[3], 128 + 8 + 1);
  EXPECT_EQ(dst.y[5], 16 + 1);
  EXPECT_TRUE(dst.GuardsIntact());
}

TEST_F(VideoJniTest, BadRectanglesAndSmallBuffersWriteNothing) {
  qovix::testing::RtcLogLines log(rtc::LS_ERROR);
  PatternI420 src(16, 8, 16, 8);
  std::vector<uint8_t> nv = SemiPlanar(16, 8, 16, 8);
  // {crop x, crop y, crop w, crop h, scale w, scale h, destination w, destination h}
  const struct {
    int x, y, w, h, sw, sh, dw, dh;
  } kCases[] = {
      {0, 0, 17, 8, 4, 4, 4, 4},  // wider than the source
      {0, 1, 16, 8, 4, 4, 4, 4},  // past the last row
      {-2, 0, 4, 4, 4, 4, 4, 4},  // negative offset
      {0, 0, 0, 4, 4, 4, 4, 4},   // empty crop
      {0, 0, 8, 8, 8, 8, 4, 4},   // destination smaller than the scale size
      {0, 0, 8, 8, -4, 4, 4, 4},  // negative scale
      {12, 6, 8, 4, 4, 4, 4, 4},  // crop runs off the corner
  };
  for (const auto& c : kCases) {
    GuardedI420 dst(c.dw, c.dh);
    // The destination buffers are exactly the planes, without the slack.
    std::vector<uint8_t>* planes[] = {&dst.y, &dst.u, &dst.v};
    jobject j_planes[3];
    for (int i = 0; i < 3; ++i) {
      j_planes[i] = env_->NewDirectByteBuffer(
          planes[i]->data(), static_cast<jlong>(planes[i]->size() - GuardedI420::kSlack));
    }
    const int cw = (c.dw + 1) / 2;
    Java_io_qovix_base_JavaI420Buffer_nativeCropAndScaleI420(
        env_, nullptr, Direct(&src.y), 16, Direct(&src.u), 8, Direct(&src.v), 8, c.x, c.y, c.w, c.h,
        j_planes[0], c.dw, j_planes[1], cw, j_planes[2], cw, c.sw, c.sh);
    Java_io_qovix_base_NV12Buffer_nativeCropAndScale(env_, nullptr, c.x, c.y, c.w, c.h, c.sw, c.sh,
                                                     Direct(&nv), 16, 8, 16, 8, j_planes[0], c.dw,
                                                     j_planes[1], cw, j_planes[2], cw);
    jbyteArray array = env_->NewByteArray(static_cast<jsize>(nv.size()));
    Java_io_qovix_base_NV21Buffer_nativeCropAndScale(env_, nullptr, c.x, c.y, c.w, c.h, c.sw, c.sh,
                                                     array, 16, 8, j_planes[0], c.dw, j_planes[1],
                                                     cw, j_planes[2], cw);
    EXPECT_TRUE(dst.Untouched()) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    env_->DeleteLocalRef(array);
  }
  // Sources too small for their claimed layout.
  GuardedI420 dst(4, 4);
  // Exactly the 4x4 planes: the slack after them is not offered.
  jobject dy = env_->NewDirectByteBuffer(dst.y.data(), 16);
  jobject du = env_->NewDirectByteBuffer(dst.u.data(), 4);
  jobject dv = env_->NewDirectByteBuffer(dst.v.data(), 4);
  std::vector<uint8_t> short_nv(16 * 8 + 16 * 4 - 1);
  Java_io_qovix_base_NV12Buffer_nativeCropAndScale(
      env_, nullptr, 0, 0, 16, 8, 4, 4, Direct(&short_nv), 16, 8, 16, 8, dy, 4, du, 2, dv, 2);
  jbyteArray short_array = env_->NewByteArray(static_cast<jsize>(short_nv.size()));
  Java_io_qovix_base_NV21Buffer_nativeCropAndScale(env_, nullptr, 0, 0, 16, 8, 4, 4, short_array,
                                                   16, 8, dy, 4, du, 2, dv, 2);
  Java_io_qovix_base_JavaI420Buffer_nativeCropAndScaleI420(env_, nullptr, Direct(&src.y), 17,
                                                           Direct(&src.u), 8, Direct(&src.v), 8, 0,
                                                           0, 16, 8, dy, 4, du, 2, dv, 2, 4, 4);
  std::vector<uint8_t> tiny(8);
  Java_io_qovix_base_internal_video_YuvHelper_nativeCopyPlane(env_, nullptr, Direct(&tiny), 4, dy,
                                                              4, 4, 4);
  Java_io_qovix_base_internal_video_YuvHelper_nativeI420Copy(env_, nullptr, Direct(&src.y), 16,
                                                             Direct(&src.u), 8, Direct(&src.v), 8,
                                                             dy, 4, du, 2, Direct(&tiny), 1, 4, 4);
  Java_io_qovix_base_internal_video_YuvHelper_nativeI420ToNV12(env_, nullptr, Direct(&src.y), 16,
                                                               Direct(&src.u), 8, Direct(&src.v), 8,
                                                               dy, 4, Direct(&tiny), 2, 4, 4);
  Java_io_qovix_base_internal_video_YuvHelper_nativeI420Rotate(env_, nullptr, Direct(&src.y), 16,
                                                               Direct(&src.u), 8, Direct(&src.v), 8,
                                                               dy, 4, du, 2, dv, 2, 4, 4, 45);
  Java_io_qovix_base_internal_video_YuvHelper_nativeI420Rotate(
      env_, nullptr, Direct(&src.y), 16, Direct(&src.u), 8, Direct(&src.v), 8, dy, 4, du, 2, dv, 2,
      8, 4, 90);  // rotated 4x8 does not fit 4x4
  EXPECT_TRUE(dst.Untouched());
  EXPECT_GE(log.count("nothing written"), 10);
}

TEST_F(VideoJniTest, YuvHelperMatchesLibyuv) {
  PatternI420 src(8, 6, 8, 4);
  GuardedI420 rotated(6, 8);
  Java_io_qovix_base_internal_video_YuvHelper_nativeI420Rotate(
      env_, nullptr, Direct(&src.y), 8, Direct(&src.u), 4, Direct(&src.v), 4, Direct(&rotated.y), 6,
      Direct(&rotated.u), 3, Direct(&rotated.v), 3, 8, 6, 90);
  std::vector<uint8_t> y(6 * 8);
  std::vector<uint8_t> u(3 * 4);
  std::vector<uint8_t> v(3 * 4);
  libyuv::I420Rotate(src.y.data(), 8, src.u.data(), 4, src.v.data(), 4, y.data(), 6, u.data(), 3,
                     v.data(), 3, 8, 6, libyuv::kRotate90);
  EXPECT_EQ(std::vector<uint8_t>(rotated.y.begin(), rotated.y.begin() + 48), y);
  EXPECT_EQ(std::vector<uint8_t>(rotated.u.begin(), rotated.u.begin() + 12), u);
  EXPECT_TRUE(rotated.GuardsIntact());

  GuardedI420 nv12(8, 6);  // u holds the interleaved plane (4 pairs x 3 rows fits)
  std::vector<uint8_t> uv(8 * 3 + GuardedI420::kSlack, GuardedI420::kGuard);
  Java_io_qovix_base_internal_video_YuvHelper_nativeI420ToNV12(
      env_, nullptr, Direct(&src.y), 8, Direct(&src.u), 4, Direct(&src.v), 4, Direct(&nv12.y), 8,
      Direct(&uv), 8, 8, 6);
  EXPECT_EQ(uv[0], src.u[0]);
  EXPECT_EQ(uv[1], src.v[0]);
  EXPECT_EQ(uv[8 + 2], src.u[4 + 1]);
  EXPECT_EQ(uv[8 * 3], GuardedI420::kGuard);
}

// The pixels of an I420 buffer, row by row without padding: Y, U, V.
std::vector<uint8_t> Pixels(const I420BufferInterface& b) {
  std::vector<uint8_t> out;
  const int cw = (b.width() + 1) / 2;
  const int ch = (b.height() + 1) / 2;
  for (int r = 0; r < b.height(); ++r) {
    out.insert(out.end(), b.DataY() + r * b.StrideY(), b.DataY() + r * b.StrideY() + b.width());
  }
  for (const auto& [data, stride] : {std::pair{b.DataU(), b.StrideU()}, {b.DataV(), b.StrideV()}}) {
    for (int r = 0; r < ch; ++r) out.insert(out.end(), data + r * stride, data + r * stride + cw);
  }
  return out;
}

// `src` flipped as the mirror filter's I420 road flips a frame of
// `rotation`: rows reversed for 0 and 180, upside down for 90 and 270.
rtc::scoped_refptr<I420Buffer> CpuMirror(const I420BufferInterface& src, int rotation) {
  rtc::scoped_refptr<I420Buffer> out = I420Buffer::Create(src.width(), src.height());
  if (rotation == 90 || rotation == 270) {
    libyuv::I420Copy(src.DataY(), src.StrideY(), src.DataU(), src.StrideU(), src.DataV(),
                     src.StrideV(), out->MutableDataY(), out->StrideY(), out->MutableDataU(),
                     out->StrideU(), out->MutableDataV(), out->StrideV(), src.width(),
                     -src.height());
  } else {
    libyuv::I420Mirror(src.DataY(), src.StrideY(), src.DataU(), src.StrideU(), src.DataV(),
                       src.StrideV(), out->MutableDataY(), out->StrideY(), out->MutableDataU(),
                       out->StrideU(), out->MutableDataV(), out->StrideV(), src.width(),
                       src.height());
  }
  return out;
}

class JavaBufferTransformTest : public VideoJniTest {
 protected:
  static constexpr int kW = 16;
  static constexpr int kH = 12;
  JavaBufferTransformTest() : pattern_(kW, kH, kW, kW / 2) {
    cpu_ = I420Buffer::Copy(kW, kH, pattern_.y.data(), kW, pattern_.u.data(), kW / 2,
                            pattern_.v.data(), kW / 2);
  }
  // `result` of the Java call just made, which must not have raised.
  jobject Checked(jobject result) {
    EXPECT_FALSE(env_->ExceptionCheck());
    return result;
  }
  // The pattern as a Java buffer of `kind`, one reference owned by the caller.
  jobject JavaBufferOf(const std::string& kind) {
    if (kind == "WrappedNativeI420Buffer") return NativeToJavaI420Buffer(env_, cpu_).Release();
    jclass i420 = Class("io/qovix/base/JavaI420Buffer");
    jobject wrapped = Checked(env_->CallStaticObjectMethod(
        i420,
        env_->GetStaticMethodID(
            i420, "wrap",
            "(IILjava/nio/ByteBuffer;ILjava/nio/ByteBuffer;ILjava/nio/ByteBuffer;ILjava/lang/"
            "Runnable;)Lio/qovix/base/JavaI420Buffer;"),
        kW, kH, Direct(&pattern_.y), kW, Direct(&pattern_.u), kW / 2, Direct(&pattern_.v), kW / 2,
        nullptr));
    if (kind == "JavaI420Buffer") return wrapped;
    if (kind == "TextureBufferImpl") {
      jclass gl = Class("io/qovix/testing/StandInGl");
      jobject texture = Checked(env_->CallStaticObjectMethod(
          gl,
          env_->GetStaticMethodID(gl, "newTextureBuffer",
                                  "(Lio/qovix/base/VideoFrame$I420Buffer;)Lio/qovix/base/"
                                  "internal/video/TextureBufferImpl;"),
          wrapped));
      env_->CallVoidMethod(wrapped, env_->GetMethodID(i420, "release", "()V"));
      Checked(nullptr);
      return texture;
    }
    // Semi-planar: Y, then (U, V) pairs for NV12 or (V, U) for NV21.
    const bool nv21 = kind == "NV21Buffer";
    semi_planar_.assign(pattern_.y.begin(), pattern_.y.end());
    for (size_t i = 0; i < pattern_.u.size(); ++i) {
      semi_planar_.push_back(nv21 ? pattern_.v[i] : pattern_.u[i]);
      semi_planar_.push_back(nv21 ? pattern_.u[i] : pattern_.v[i]);
    }
    if (nv21) {
      jbyteArray bytes = env_->NewByteArray(static_cast<jsize>(semi_planar_.size()));
      env_->SetByteArrayRegion(bytes, 0, static_cast<jsize>(semi_planar_.size()),
                               reinterpret_cast<const jbyte*>(semi_planar_.data()));
      jclass clazz = Class("io/qovix/base/NV21Buffer");
      return Checked(
          env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "([BII)V"), bytes, kW, kH));
    }
    jclass clazz = Class("io/qovix/base/NV12Buffer");
    return Checked(
        env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "(IIIILjava/nio/ByteBuffer;)V"),
                        kW, kH, kW, kH, Direct(&semi_planar_)));
  }
  int ReadBacks(int transform) {
    jclass clazz = Class("io/qovix/base/internal/video/TextureBufferImpl");
    jobject counts = env_->GetStaticObjectField(
        clazz, env_->GetStaticFieldID(clazz, "readBacks",
                                      "Ljava/util/concurrent/atomic/AtomicIntegerArray;"));
    const jint count = env_->CallIntMethod(
        counts, env_->GetMethodID(env_->GetObjectClass(counts), "get", "(I)I"), transform);
    Checked(nullptr);
    return count;
  }

  PatternI420 pattern_;
  rtc::scoped_refptr<I420Buffer> cpu_;
  std::vector<uint8_t> semi_planar_;
};

// Every Java buffer mirrors as the mirror filter's I420 road does, for each
// rotation; a rotation that is not a quarter turn gets no buffer.
TEST_F(JavaBufferTransformTest, EveryJavaBufferMirrorsAsTheCpuRoad) {
  for (const std::string kind : {"JavaI420Buffer", "NV12Buffer", "NV21Buffer",
                                 "WrappedNativeI420Buffer", "TextureBufferImpl"}) {
    for (const int rotation : {0, 90, 180, 270, 45}) {
      SCOPED_TRACE(kind + " rotation " + std::to_string(rotation));
      rtc::scoped_refptr<WrappedJavaBuffer> buffer =
          WrappedJavaBuffer::FromOwnedJavaBuffer(env_, JavaBufferOf(kind));
      ASSERT_TRUE(buffer);
      rtc::scoped_refptr<WrappedJavaBuffer> mirrored = buffer->Mirror(env_, rotation);
      ASSERT_FALSE(env_->ExceptionCheck());
      if (rotation == 45) {
        EXPECT_FALSE(mirrored);
        continue;
      }
      ASSERT_TRUE(mirrored);
      EXPECT_EQ(mirrored->width(), kW);
      EXPECT_EQ(mirrored->height(), kH);
      rtc::scoped_refptr<I420BufferInterface> pixels = mirrored->ToI420();
      ASSERT_TRUE(pixels);
      EXPECT_EQ(Pixels(*pixels), Pixels(*CpuMirror(*cpu_, rotation)));
    }
  }
}

// A texture's crop-and-scale and mirror read nothing back: they compose on
// the texture, and its one read-back equals the same steps done on pixels.
TEST_F(JavaBufferTransformTest, TextureTransformsComposeWithoutReadingBack) {
  // Crop (4, 2) 8 x 8 of the picture shown, halved to 4 x 4.
  const auto crop = [](const I420BufferInterface& src) {
    rtc::scoped_refptr<I420Buffer> out = I420Buffer::Create(4, 4);
    out->CropAndScaleFrom(src, 4, 2, 8, 8);
    return out;
  };
  struct Case {
    const char* name;
    bool mirror_first;
    int rotation;
  };
  for (const Case& c : {Case{"crop then mirror", false, 0}, Case{"mirror then crop", true, 0},
                        Case{"vertical mirror then crop", true, 90}}) {
    SCOPED_TRACE(c.name);
    const int untouched = ReadBacks(0);
    const int both = ReadBacks(3);
    rtc::scoped_refptr<WrappedJavaBuffer> texture =
        WrappedJavaBuffer::FromOwnedJavaBuffer(env_, JavaBufferOf("TextureBufferImpl"));
    rtc::scoped_refptr<WrappedJavaBuffer> shown =
        c.mirror_first ? texture->Mirror(env_, c.rotation)->CropAndScale(env_, 4, 2, 8, 8, 4, 4)
                       : texture->CropAndScale(env_, 4, 2, 8, 8, 4, 4)->Mirror(env_, c.rotation);
    ASSERT_TRUE(shown);
    EXPECT_EQ(ReadBacks(3), both);
    rtc::scoped_refptr<I420BufferInterface> pixels = shown->ToI420();
    ASSERT_TRUE(pixels);
    const rtc::scoped_refptr<I420Buffer> expected =
        c.mirror_first ? crop(*CpuMirror(*cpu_, c.rotation)) : CpuMirror(*crop(*cpu_), c.rotation);
    EXPECT_EQ(Pixels(*pixels), Pixels(*expected));
    EXPECT_EQ(ReadBacks(3), both + 1);
    EXPECT_EQ(ReadBacks(0), untouched);
  }
  // A crop outside the picture is refused (Java's exception is cleared).
  rtc::scoped_refptr<WrappedJavaBuffer> texture =
      WrappedJavaBuffer::FromOwnedJavaBuffer(env_, JavaBufferOf("TextureBufferImpl"));
  EXPECT_FALSE(texture->CropAndScale(env_, 12, 0, 8, 8, 4, 4));
  EXPECT_FALSE(env_->ExceptionCheck());
}

}  // namespace
}  // namespace jni
}  // namespace webrtc
