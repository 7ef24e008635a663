#include "media_engine2/qovix/modules/video_capture/android/video_capture_android.h"

#include <libyuv/convert.h>

#include <atomic>
#include <utility>
#include <vector>

#include "media_engine2/qovix/modules/gl/android/jni/android_egl_provider.h"
#include "media_engine2/qovix/modules/video_capture/android/android_buffer_checks.h"
#include "media_engine2/qovix/modules/video_capture/android/capture_events.h"
#include "media_engine2/qovix/modules/video_capture/android/capture_jni.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h"

namespace webrtc {
namespace videocapturemodule {

namespace {

// The rotation of a Java frame; false for a value that is not a quarter turn.
bool ToRotation(jint degrees, VideoRotation* rotation) {
  switch (degrees) {
    case 0:
      *rotation = kVideoRotation_0;
      return true;
    case 90:
      *rotation = kVideoRotation_90;
      return true;
    case 180:
      *rotation = kVideoRotation_180;
      return true;
    case 270:
      *rotation = kVideoRotation_270;
      return true;
    default:
      return false;
  }
}

void CallVoid(JNIEnv* env, jobject object, const char* name, std::atomic<jmethodID>* cell) {
  const jmethodID method = LazyGetMethodId(env, CaptureClass(env), name, "()V", cell);
  env->CallVoidMethod(object, method);
  jni::ClearPendingException(env, name);
}

}  // namespace

VideoCaptureAndroid::~VideoCaptureAndroid() {
  JNIEnv* env = jni::AttachThreadToJvm();
  if (capture_started_.load() && !j_capture_.is_null()) {
    // The owner should stop first; stopping here keeps Java from feeding a
    // module that is going away.
    RTC_LOG(LS_WARNING) << "capture module released while capturing; stopping it";
    StopCapture();
  }
  if (!j_capture_.is_null()) {
    static std::atomic<jmethodID> dispose_id{nullptr};
    CallVoid(env, j_capture_.obj(), "dispose", &dispose_id);
    j_capture_.Reset();
  }
  device_info_.reset();
}

void VideoCaptureAndroid::AddRef() const { ref_count_.fetch_add(1); }

int VideoCaptureAndroid::Release() const {
  if (ref_count_.fetch_sub(1) == 1) {
    delete this;
    return 0;
  }
  return 1;
}

bool VideoCaptureAndroid::HasSingleRef() const { return ref_count_.load() == 1; }

void VideoCaptureAndroid::AttachJavaCapture(JNIEnv* env, jobject j_capture) {
  j_capture_ = JavaGlobalRef<jobject>(env, j_capture);
}

int32_t VideoCaptureAndroid::StartCapture(const CaptureCapability& capability) {
  if (capture_started_.load()) {
    RTC_LOG(LS_ERROR) << "fail to StartCapture, duplicated start capture request ";
    return -1;
  }
  if (j_capture_.is_null()) return -1;
  JNIEnv* env = jni::AttachThreadToJvm();
  static std::atomic<jmethodID> allocate_id{nullptr};
  static std::atomic<jmethodID> start_id{nullptr};
  const jmethodID allocate =
      LazyGetMethodId(env, CaptureClass(env), "allocate", "(IIIZZ)Z", &allocate_id);
  const jmethodID start =
      LazyGetMethodId(env, CaptureClass(env), "startCaptureMaybeAsync", "()Z", &start_id);

  const jboolean allocated =
      env->CallBooleanMethod(j_capture_.obj(), allocate, capability.width, capability.height,
                             capability.max_fps, JNI_FALSE, JNI_FALSE);
  if (jni::ClearPendingException(env, "allocate") || !allocated) {
    RTC_LOG(LS_WARNING) << "failed to allocate ";
    return -1;
  }
  // Stored before the start: Java may deliver frames before it returns.
  {
    std::lock_guard<std::mutex> lock(capability_mutex_);
    capture_capability_ = capability;
  }
  requested_capability_ = capability;
  const jboolean started = env->CallBooleanMethod(j_capture_.obj(), start);
  if (jni::ClearPendingException(env, "startCaptureMaybeAsync") || !started) {
    RTC_LOG(LS_WARNING) << "failed to start capture ";
    return -1;
  }
  capture_started_.store(true);
  return 0;
}

int32_t VideoCaptureAndroid::StopCapture() {
  if (!capture_started_.load()) {
    RTC_LOG(LS_ERROR) << "skip StopCapture, capture hasn't started";
    return -1;
  }
  JNIEnv* env = jni::AttachThreadToJvm();
  static std::atomic<jmethodID> stop_id{nullptr};
  static std::atomic<jmethodID> deallocate_id{nullptr};
  CallVoid(env, j_capture_.obj(), "stopCaptureAndBlockUntilStopped", &stop_id);
  CallVoid(env, j_capture_.obj(), "deallocate", &deallocate_id);
  capture_started_.store(false);
  return 0;
}

bool VideoCaptureAndroid::IsCapturing() { return capture_started_.load(); }

int32_t VideoCaptureAndroid::CurrentCapability(CaptureCapability* settings) {
  if (settings == nullptr) return -1;
  *settings = requested_capability_;
  return 0;
}

void VideoCaptureAndroid::OnJavaFrame(JNIEnv* env, jint rotation_degrees, jlong timestamp_ns,
                                      jobject j_buffer) {
  VideoRotation rotation = kVideoRotation_0;
  if (j_buffer == nullptr || !ToRotation(rotation_degrees, &rotation)) {
    RTC_LOG(LS_WARNING) << "dropping a camera frame: no buffer or rotation " << rotation_degrees;
    return;
  }
  int64_t frame_time_us = 0;
  {
    std::lock_guard<std::mutex> lock(aligner_mutex_);
    frame_time_us = aligner_.AlignTimestamp(timestamp_ns / 1000, rtc::ClockNowMicros());
  }
  rtc::scoped_refptr<VideoFrameBuffer> buffer =
      jni::WrappedJavaBuffer::FromJavaBuffer(env, j_buffer);
  if (!buffer) return;
  if (rotation != kVideoRotation_0 && RotationApplied()) {
    rtc::scoped_refptr<I420BufferInterface> i420 = buffer->ToI420();
    if (!i420) return;
    rtc::scoped_refptr<I420Buffer> rotated = I420Buffer::Rotate(*i420, rotation);
    if (!rotated) return;
    buffer = rotated;
    rotation = kVideoRotation_0;
  }
  DeliverCapturedFrame(VideoFrame(buffer, rotation, frame_time_us));
}

void VideoCaptureAndroid::OnI420Planes(JNIEnv* env, jobject y, jint y_stride, jobject u, jobject v,
                                       jint uv_stride, jint uv_pixel_stride, jint width,
                                       jint height, jint rotation_degrees) {
  VideoRotation rotation = kVideoRotation_0;
  auto* y_src =
      y != nullptr ? static_cast<const uint8_t*>(env->GetDirectBufferAddress(y)) : nullptr;
  auto* u_src =
      u != nullptr ? static_cast<const uint8_t*>(env->GetDirectBufferAddress(u)) : nullptr;
  auto* v_src =
      v != nullptr ? static_cast<const uint8_t*>(env->GetDirectBufferAddress(v)) : nullptr;
  if (y_src == nullptr || u_src == nullptr || v_src == nullptr ||
      !ToRotation(rotation_degrees, &rotation)) {
    RTC_LOG(LS_WARNING) << "dropping an I420 frame: a plane is not direct or bad rotation";
    return;
  }
  if (!I420PlanesFit(width, height, env->GetDirectBufferCapacity(y), y_stride,
                     env->GetDirectBufferCapacity(u), env->GetDirectBufferCapacity(v), uv_stride,
                     uv_pixel_stride)) {
    RTC_LOG(LS_WARNING) << "dropping an I420 frame: planes too small for " << width << "x"
                        << height;
    return;
  }
  CaptureCapability description;
  {
    std::lock_guard<std::mutex> lock(capability_mutex_);
    capture_capability_.video_type = VideoType::kI420;
    description = capture_capability_;
  }
  const int chroma_width = (width + 1) / 2;
  if (rotation != kVideoRotation_0 && RotationApplied()) {
    // Turned while converted, by the capture base.
    const size_t size = I420PictureSize(width, height);
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t chroma = static_cast<size_t>(chroma_width) * static_cast<size_t>((height + 1) / 2);
    std::vector<uint8_t> frame(size);
    if (libyuv::Android420ToI420(y_src, y_stride, u_src, uv_stride, v_src, uv_stride,
                                 uv_pixel_stride, frame.data(), width, frame.data() + luma,
                                 chroma_width, frame.data() + luma + chroma, chroma_width, width,
                                 height) != 0) {
      return;
    }
    IncomingFrame(frame.data(), frame.size(), description, 0, rotation);
    return;
  }
  // Otherwise converted once, straight into the pooled buffer the sinks get:
  // a camera's 1080p NV21 would else be copied twice per frame.
  const int64_t intake_ms = rtc::ClockNowMillis();
  if (description.width != width || description.height != height) {
    RTC_LOG(LS_ERROR) << "Wrong incoming frame length.";
    return;
  }
  rtc::scoped_refptr<I420Buffer> buffer =
      I420Buffer::Create(width, height, width, chroma_width, chroma_width);
  if (!buffer ||
      libyuv::Android420ToI420(y_src, y_stride, u_src, uv_stride, v_src, uv_stride, uv_pixel_stride,
                               buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                               buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), width,
                               height) != 0) {
    return;
  }
  VideoFrame captured(buffer, 0, rtc::ClockNowMillis(), rotation);
  captured.set_ntp_time_ms(0);
  captured.mutable_frame_path_times()[0] = intake_ms;
  DeliverCapturedFrame(captured);
}

rtc::scoped_refptr<VideoCaptureAndroid> CreateScreenCaptureModule(JNIEnv* env, jobject intent) {
  rtc::scoped_refptr<VideoCaptureAndroid> module(new VideoCaptureAndroid());
  static std::atomic<jmethodID> create_id{nullptr};
  jclass factory = CaptureFactoryClass(env);
  const jmethodID create = LazyGetStaticMethodId(
      env, factory, "createScreenCapture",
      "(JLio/qovix/base/internal/video/EglBase$Context;Landroid/content/Intent;)"
      "Lio/qovix/rtc2/video/VideoCapture;",
      &create_id);
  JavaLocalRef<jobject> egl_context = jni::GetLocalEglBaseContext(env);
  JavaLocalRef<jobject> capture(
      env, env->CallStaticObjectMethod(factory, create, reinterpret_cast<jlong>(module.get()),
                                       egl_context.obj(), intent));
  if (jni::ClearPendingException(env, "createScreenCapture") || capture.is_null()) return nullptr;
  module->AttachJavaCapture(env, capture.obj());
  return module;
}

}  // namespace videocapturemodule
}  // namespace webrtc
