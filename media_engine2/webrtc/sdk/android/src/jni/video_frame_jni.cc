#include "media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h"

#include <atomic>
#include <utility>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/src/jni/ref_counted.h"

namespace webrtc {
namespace jni {

namespace {

constexpr char kBufferClass[] = "io/qovix/base/VideoFrame$Buffer";
constexpr char kI420BufferClass[] = "io/qovix/base/VideoFrame$I420Buffer";
constexpr char kFrameClass[] = "io/qovix/base/VideoFrame";
constexpr char kWrappedNativeClass[] = "io/qovix/base/internal/video/WrappedNativeI420Buffer";

std::atomic<jclass> g_buffer_class{nullptr};
std::atomic<jclass> g_i420_class{nullptr};
std::atomic<jclass> g_frame_class{nullptr};
std::atomic<jclass> g_wrapped_native_class{nullptr};
std::atomic<jmethodID> g_get_width{nullptr};
std::atomic<jmethodID> g_get_height{nullptr};
std::atomic<jmethodID> g_retain{nullptr};
std::atomic<jmethodID> g_release{nullptr};
std::atomic<jmethodID> g_crop_and_scale{nullptr};
std::atomic<jmethodID> g_mirror{nullptr};
std::atomic<jmethodID> g_to_i420{nullptr};
std::atomic<jmethodID> g_get_data[3];
std::atomic<jmethodID> g_get_stride[3];
std::atomic<jmethodID> g_get_buffer{nullptr};
std::atomic<jmethodID> g_get_rotation{nullptr};
std::atomic<jmethodID> g_get_timestamp{nullptr};
std::atomic<jmethodID> g_frame_ctor{nullptr};
std::atomic<jmethodID> g_frame_release{nullptr};
std::atomic<jmethodID> g_wrapped_native_ctor{nullptr};

jclass BufferClass(JNIEnv* env) { return LazyGetClass(env, kBufferClass, &g_buffer_class); }

void CallBufferVoid(JNIEnv* env, jobject j_buffer, const char* name, std::atomic<jmethodID>* cell,
                    const char* site) {
  jmethodID method = LazyGetMethodId(env, BufferClass(env), name, "()V", cell);
  env->CallVoidMethod(j_buffer, method);
  ClearPendingException(env, site);
}

int CallBufferInt(JNIEnv* env, jobject j_buffer, const char* name, std::atomic<jmethodID>* cell) {
  jmethodID method = LazyGetMethodId(env, BufferClass(env), name, "()I", cell);
  const jint value = env->CallIntMethod(j_buffer, method);
  if (ClearPendingException(env, name)) return 0;
  return value;
}

// A planar picture whose planes are direct buffers of a Java I420 buffer.
class WrappedJavaI420Buffer : public I420PlanesView {
 public:
  WrappedJavaI420Buffer(JNIEnv* env, int width, int height, jobject j_buffer,
                        const uint8_t* data[3], const int strides[3])
      : I420PlanesView(width, height, data, strides), j_buffer_(env, j_buffer) {}

 protected:
  ~WrappedJavaI420Buffer() override {
    JNIEnv* env = GetJniEnv();
    CallBufferVoid(env, j_buffer_.obj(), "release", &g_release, "VideoFrame.Buffer.release");
  }

 private:
  JavaGlobalRef<jobject> j_buffer_;
};

// The handle a WrappedNativeI420Buffer keeps: Java's add-reference and
// release reach the engine buffer through it.
class NativeI420Holder : public RefCountInterface {
 public:
  explicit NativeI420Holder(rtc::scoped_refptr<I420BufferInterface> buffer)
      : buffer_(std::move(buffer)) {}
  void AddRef() const override { count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const override {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  ~NativeI420Holder() override = default;
  const rtc::scoped_refptr<I420BufferInterface> buffer_;
  mutable std::atomic<int> count_{0};
};

}  // namespace

WrappedJavaBuffer::WrappedJavaBuffer(JNIEnv* env, int width, int height, jobject j_buffer)
    : width_(width), height_(height), j_buffer_(env, j_buffer) {}

WrappedJavaBuffer::~WrappedJavaBuffer() {
  JNIEnv* env = GetJniEnv();
  CallBufferVoid(env, j_buffer_.obj(), "release", &g_release, "VideoFrame.Buffer.release");
}

rtc::scoped_refptr<WrappedJavaBuffer> WrappedJavaBuffer::FromOwnedJavaBuffer(JNIEnv* env,
                                                                             jobject j_buffer) {
  if (j_buffer == nullptr) return nullptr;
  const int width = CallBufferInt(env, j_buffer, "getWidth", &g_get_width);
  const int height = CallBufferInt(env, j_buffer, "getHeight", &g_get_height);
  return new rtc::RefCountedObject<WrappedJavaBuffer>(env, width, height, j_buffer);
}

rtc::scoped_refptr<WrappedJavaBuffer> WrappedJavaBuffer::FromJavaBuffer(JNIEnv* env,
                                                                        jobject j_buffer) {
  if (j_buffer == nullptr) return nullptr;
  CallBufferVoid(env, j_buffer, "retain", &g_retain, "VideoFrame.Buffer.retain");
  return FromOwnedJavaBuffer(env, j_buffer);
}

rtc::scoped_refptr<WrappedJavaBuffer> WrappedJavaBuffer::CropAndScale(JNIEnv* env, int crop_x,
                                                                      int crop_y, int crop_width,
                                                                      int crop_height,
                                                                      int scale_width,
                                                                      int scale_height) {
  jmethodID method =
      LazyGetMethodId(env, BufferClass(env), "cropAndScale",
                      "(IIIIII)Lio/qovix/base/VideoFrame$Buffer;", &g_crop_and_scale);
  JavaLocalRef<jobject> result(
      env, env->CallObjectMethod(j_buffer_.obj(), method, crop_x, crop_y, crop_width, crop_height,
                                 scale_width, scale_height));
  if (ClearPendingException(env, "VideoFrame.Buffer.cropAndScale")) return nullptr;
  return FromOwnedJavaBuffer(env, result.obj());
}

rtc::scoped_refptr<WrappedJavaBuffer> WrappedJavaBuffer::Mirror(JNIEnv* env, int32_t value) {
  jmethodID method = LazyGetMethodId(env, BufferClass(env), "mirror",
                                     "(I)Lio/qovix/base/VideoFrame$Buffer;", &g_mirror);
  JavaLocalRef<jobject> result(env, env->CallObjectMethod(j_buffer_.obj(), method, value));
  if (ClearPendingException(env, "VideoFrame.Buffer.mirror")) return nullptr;
  return FromOwnedJavaBuffer(env, result.obj());
}

rtc::scoped_refptr<I420BufferInterface> WrappedJavaBuffer::ToI420() {
  JNIEnv* env = GetJniEnv();
  jmethodID method = LazyGetMethodId(env, BufferClass(env), "toI420",
                                     "()Lio/qovix/base/VideoFrame$I420Buffer;", &g_to_i420);
  JavaLocalRef<jobject> result(env, env->CallObjectMethod(j_buffer_.obj(), method));
  if (ClearPendingException(env, "VideoFrame.Buffer.toI420") || result.is_null()) return nullptr;
  return WrapOwnedJavaI420Buffer(env, width_, height_, result.obj());
}

rtc::scoped_refptr<I420BufferInterface> WrapOwnedJavaI420Buffer(JNIEnv* env, int width, int height,
                                                                jobject j_buffer) {
  static const char* const kDataNames[3] = {"getDataY", "getDataU", "getDataV"};
  static const char* const kStrideNames[3] = {"getStrideY", "getStrideU", "getStrideV"};
  jclass clazz = LazyGetClass(env, kI420BufferClass, &g_i420_class);
  const uint8_t* data[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  bool ok = width > 0 && height > 0;
  for (int plane = 0; plane < 3 && ok; ++plane) {
    const int64_t row_width = plane == 0 ? width : (width + 1) / 2;
    const int64_t rows = plane == 0 ? height : (height + 1) / 2;
    jmethodID get_data = LazyGetMethodId(env, clazz, kDataNames[plane], "()Ljava/nio/ByteBuffer;",
                                         &g_get_data[plane]);
    jmethodID get_stride =
        LazyGetMethodId(env, clazz, kStrideNames[plane], "()I", &g_get_stride[plane]);
    JavaLocalRef<jobject> j_data(env, env->CallObjectMethod(j_buffer, get_data));
    if (ClearPendingException(env, kDataNames[plane]) || j_data.is_null()) {
      ok = false;
      break;
    }
    strides[plane] = env->CallIntMethod(j_buffer, get_stride);
    if (ClearPendingException(env, kStrideNames[plane])) {
      ok = false;
      break;
    }
    data[plane] = static_cast<const uint8_t*>(env->GetDirectBufferAddress(j_data.obj()));
    const jlong capacity = env->GetDirectBufferCapacity(j_data.obj());
    ok = data[plane] != nullptr && strides[plane] >= row_width &&
         static_cast<int64_t>(strides[plane]) * rows <= capacity;
  }
  if (!ok) {
    RTC_LOG(LS_ERROR) << "Java I420 buffer refused: planes too small for " << width << "x"
                      << height;
    CallBufferVoid(env, j_buffer, "release", &g_release, "VideoFrame.Buffer.release");
    return nullptr;
  }
  return new rtc::RefCountedObject<WrappedJavaI420Buffer>(env, width, height, j_buffer, data,
                                                          strides);
}

VideoFrame JavaToNativeVideoFrame(JNIEnv* env, jobject j_frame, uint32_t rtp_timestamp) {
  jclass clazz = LazyGetClass(env, kFrameClass, &g_frame_class);
  jmethodID get_buffer = LazyGetMethodId(env, clazz, "getBuffer",
                                         "()Lio/qovix/base/VideoFrame$Buffer;", &g_get_buffer);
  jmethodID get_rotation = LazyGetMethodId(env, clazz, "getRotation", "()I", &g_get_rotation);
  JavaLocalRef<jobject> j_buffer(env, env->CallObjectMethod(j_frame, get_buffer));
  if (ClearPendingException(env, "VideoFrame.getBuffer")) j_buffer.Reset();
  jint rotation = env->CallIntMethod(j_frame, get_rotation);
  if (ClearPendingException(env, "VideoFrame.getRotation")) rotation = 0;
  const int64_t timestamp_ns = JavaVideoFrameTimestampNs(env, j_frame);
  rtc::scoped_refptr<WrappedJavaBuffer> buffer =
      WrappedJavaBuffer::FromJavaBuffer(env, j_buffer.obj());
  return VideoFrame(buffer, rtp_timestamp, timestamp_ns / 1000000,
                    static_cast<VideoRotation>(rotation));
}

JavaLocalRef<jobject> NativeToJavaI420Buffer(
    JNIEnv* env, const rtc::scoped_refptr<I420BufferInterface>& buffer) {
  if (!buffer) return JavaLocalRef<jobject>();
  jclass clazz = LazyGetClass(env, kWrappedNativeClass, &g_wrapped_native_class);
  jmethodID ctor =
      LazyGetMethodId(env, clazz, "<init>",
                      "(IILjava/nio/ByteBuffer;ILjava/nio/ByteBuffer;ILjava/nio/ByteBuffer;IJ)V",
                      &g_wrapped_native_ctor);
  const int chroma_height = (buffer->height() + 1) / 2;
  JavaLocalRef<jobject> y =
      NewDirectByteBufferChecked(env, const_cast<uint8_t*>(buffer->DataY()),
                                 static_cast<jlong>(buffer->StrideY()) * buffer->height());
  JavaLocalRef<jobject> u =
      NewDirectByteBufferChecked(env, const_cast<uint8_t*>(buffer->DataU()),
                                 static_cast<jlong>(buffer->StrideU()) * chroma_height);
  JavaLocalRef<jobject> v =
      NewDirectByteBufferChecked(env, const_cast<uint8_t*>(buffer->DataV()),
                                 static_cast<jlong>(buffer->StrideV()) * chroma_height);
  // The Java object adds the holder's first reference itself.
  auto* holder = new NativeI420Holder(buffer);
  JavaLocalRef<jobject> j_buffer(
      env, env->NewObject(clazz, ctor, buffer->width(), buffer->height(), y.obj(),
                          buffer->StrideY(), u.obj(), buffer->StrideU(), v.obj(), buffer->StrideV(),
                          JlongFromPointer<NativeI420Holder>(holder)));
  if (ClearPendingException(env, "WrappedNativeI420Buffer.<init>") || j_buffer.is_null()) {
    // Java may or may not have taken its reference; take one more and drop it.
    holder->AddRef();
    holder->Release();
    return JavaLocalRef<jobject>();
  }
  return j_buffer;
}

JavaLocalRef<jobject> NativeToJavaVideoFrame(JNIEnv* env, const VideoFrame& frame) {
  jclass clazz = LazyGetClass(env, kFrameClass, &g_frame_class);
  jmethodID ctor = LazyGetMethodId(env, clazz, "<init>", "(Lio/qovix/base/VideoFrame$Buffer;IJ)V",
                                   &g_frame_ctor);
  rtc::scoped_refptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
  if (!buffer) return JavaLocalRef<jobject>();
  JavaLocalRef<jobject> j_buffer;
  if (buffer->type() == VideoFrameBuffer::Type::kNative) {
    auto* wrapped = static_cast<WrappedJavaBuffer*>(buffer.get());
    j_buffer = JavaLocalRef<jobject>(env, env->NewLocalRef(wrapped->JavaBuffer()));
    CallBufferVoid(env, j_buffer.obj(), "retain", &g_retain, "VideoFrame.Buffer.retain");
  } else {
    j_buffer = NativeToJavaI420Buffer(env, buffer->ToI420());
  }
  if (j_buffer.is_null()) return JavaLocalRef<jobject>();
  JavaLocalRef<jobject> j_frame(
      env, env->NewObject(clazz, ctor, j_buffer.obj(), static_cast<jint>(frame.rotation()),
                          static_cast<jlong>(frame.timestamp_us() * 1000)));
  if (ClearPendingException(env, "VideoFrame.<init>") || j_frame.is_null()) {
    // The frame did not take the buffer reference made for it.
    CallBufferVoid(env, j_buffer.obj(), "release", &g_release, "VideoFrame.Buffer.release");
    return JavaLocalRef<jobject>();
  }
  return j_frame;
}

void ReleaseJavaVideoFrame(JNIEnv* env, jobject j_frame) {
  if (j_frame == nullptr) return;
  jclass clazz = LazyGetClass(env, kFrameClass, &g_frame_class);
  jmethodID release = LazyGetMethodId(env, clazz, "release", "()V", &g_frame_release);
  env->CallVoidMethod(j_frame, release);
  ClearPendingException(env, "VideoFrame.release");
}

int64_t JavaVideoFrameTimestampNs(JNIEnv* env, jobject j_frame) {
  jclass clazz = LazyGetClass(env, kFrameClass, &g_frame_class);
  jmethodID get_timestamp = LazyGetMethodId(env, clazz, "getTimestampNs", "()J", &g_get_timestamp);
  const jlong timestamp = env->CallLongMethod(j_frame, get_timestamp);
  if (ClearPendingException(env, "VideoFrame.getTimestampNs")) return 0;
  return timestamp;
}

}  // namespace jni
}  // namespace webrtc
