#include "media_engine2/webrtc/sdk/android/src/jni/android_video_track_source.h"

#include <algorithm>
#include <utility>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/location.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "media_engine2/webrtc/sdk/android/src/jni/jni_natives.h"
#include "media_engine2/webrtc/sdk/android/src/jni/register_natives.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h"

namespace webrtc {
namespace jni {

rtc::scoped_refptr<AndroidVideoTrackSource> AndroidVideoTrackSource::Create(
    rtc::Thread* signaling_thread) {
  return rtc::scoped_refptr<AndroidVideoTrackSource>(
      new rtc::RefCountedObject<AndroidVideoTrackSource>(signaling_thread));
}

AndroidVideoTrackSource::AndroidVideoTrackSource(rtc::Thread* signaling_thread)
    : signaling_thread_(signaling_thread) {}

AndroidVideoTrackSource::~AndroidVideoTrackSource() = default;

void AndroidVideoTrackSource::SetState(int32_t state) {
  if (signaling_thread_ != nullptr && !signaling_thread_->IsCurrent()) {
    rtc::scoped_refptr<AndroidVideoTrackSource> self(this);
    invoker_.AsyncInvoke(RTC_FROM_HERE, signaling_thread_,
                         [self, state] { self->SetState(state); });
    return;
  }
  if (state_.exchange(state) == state) return;
  // A copy: observers may unregister while being told.
  const std::vector<SourceStateObserver*> observers = observers_;
  for (SourceStateObserver* observer : observers) observer->OnChanged();
}

void AndroidVideoTrackSource::RegisterObserver(SourceStateObserver* observer) {
  if (observer != nullptr) observers_.push_back(observer);
}

void AndroidVideoTrackSource::UnregisterObserver(SourceStateObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void AndroidVideoTrackSource::OnFrameCaptured(JNIEnv* env, int32_t width, int32_t height,
                                              int64_t timestamp_ns, int32_t rotation,
                                              jobject j_buffer) {
  if (j_buffer == nullptr ||
      (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)) {
    RTC_LOG(LS_WARNING) << "dropping a captured frame: no buffer or rotation " << rotation;
    return;
  }
  const int64_t camera_time_us = timestamp_ns / 1000;
  int64_t translated_us = 0;
  {
    std::lock_guard<std::mutex> lock(aligner_mutex_);
    translated_us = aligner_.AlignTimestamp(camera_time_us, rtc::ClockNowMicros());
  }
  int32_t adapted_width = 0;
  int32_t adapted_height = 0;
  int32_t crop_width = 0;
  int32_t crop_height = 0;
  int32_t crop_x = 0;
  int32_t crop_y = 0;
  if (!AdaptFrame(width, height, camera_time_us, &adapted_width, &adapted_height, &crop_width,
                  &crop_height, &crop_x, &crop_y)) {
    return;
  }
  rtc::scoped_refptr<WrappedJavaBuffer> wrapped = WrappedJavaBuffer::FromJavaBuffer(env, j_buffer);
  if (!wrapped) return;
  rtc::scoped_refptr<VideoFrameBuffer> buffer = wrapped->CropAndScale(
      env, crop_x, crop_y, crop_width, crop_height, adapted_width, adapted_height);
  wrapped = nullptr;
  if (!buffer) return;
  if (WantsRotationApplied() && rotation != 0) {
    buffer = buffer->ToI420();
    if (!buffer) return;
  }
  OnFrame(VideoFrame(buffer, static_cast<VideoRotation>(rotation), translated_us));
}

void AndroidVideoTrackSource::AdaptOutputFormat(int32_t width, int32_t height, int32_t fps) {
  cricket::OutputVideoFormat format;
  format.width = width;
  format.height = height;
  // A negative rate is treated like 0 rather than giving a negative interval.
  format.interval_ns = fps > 0 ? 1000000000 / fps : 100000;
  format.fourcc = 0;
  video_adapter()->RequestOutputFormat(format);
}

namespace {

// An engine frame sink over a Java VideoSink; frames go to Java on the
// delivering thread.
class JavaVideoSink : public VideoFrameSink {
 public:
  JavaVideoSink(JNIEnv* env, jobject j_sink) : j_sink_(env, j_sink) {}

  void OnFrame(const VideoFrame& frame) override {
    JNIEnv* env = AttachThreadToJvm();
    JavaLocalRef<jobject> j_frame = NativeToJavaVideoFrame(env, frame);
    if (j_frame.is_null()) return;
    static std::atomic<jmethodID> on_frame_id{nullptr};
    static std::atomic<jclass> sink_class{nullptr};
    const jmethodID on_frame = LazyGetMethodId(
        env, LazyGetClass(env, "io/qovix/base/internal/video/VideoSink", &sink_class), "onFrame",
        "(Lio/qovix/base/VideoFrame;)V", &on_frame_id);
    env->CallVoidMethod(j_sink_.obj(), on_frame, j_frame.obj());
    // A failing sink loses this frame; the process goes on.
    ClearPendingException(env, "VideoSink.onFrame");
    ReleaseJavaVideoFrame(env, j_frame.obj());
  }

 private:
  JavaGlobalRef<jobject> j_sink_;
};

AndroidVideoTrackSource* SourceAt(jlong handle) {
  return reinterpret_cast<AndroidVideoTrackSource*>(handle);
}

VideoFrameSource* TrackAt(jlong handle) { return reinterpret_cast<VideoFrameSource*>(handle); }

VideoFrameSink* SinkAt(jlong handle) { return reinterpret_cast<VideoFrameSink*>(handle); }

}  // namespace

}  // namespace jni
}  // namespace webrtc

using webrtc::jni::SinkAt;
using webrtc::jni::SourceAt;
using webrtc::jni::TrackAt;

QOVIX_JNI_EXPORT void JNICALL
Java_io_qovix_base_internal_video_NativeCapturerObserver_nativeCapturerStarted(JNIEnv* /*env*/,
                                                                               jclass /*clazz*/,
                                                                               jlong source,
                                                                               jboolean success) {
  RTC_LOG(LS_INFO) << "NativeCapturerObserver_nativeCapturerStarted";
  if (source == 0) return;
  SourceAt(source)->SetState(success ? webrtc::jni::kSourceStateLive
                                     : webrtc::jni::kSourceStateEnded);
}

QOVIX_JNI_EXPORT void JNICALL
Java_io_qovix_base_internal_video_NativeCapturerObserver_nativeCapturerStopped(JNIEnv* /*env*/,
                                                                               jclass /*clazz*/,
                                                                               jlong source) {
  RTC_LOG(LS_INFO) << "NativeCapturerObserver_nativeCapturerStopped";
  if (source == 0) return;
  SourceAt(source)->SetState(webrtc::jni::kSourceStateEnded);
}

QOVIX_JNI_EXPORT void JNICALL
Java_io_qovix_base_internal_video_NativeCapturerObserver_nativeOnFrameCaptured(
    JNIEnv* env, jclass /*clazz*/, jlong source, jint width, jint height, jint rotation,
    jlong timestamp_ns, jobject j_buffer) {
  if (source == 0) return;
  SourceAt(source)->OnFrameCaptured(env, width, height, timestamp_ns, rotation, j_buffer);
}

QOVIX_JNI_EXPORT jlong JNICALL
Java_io_qovix_base_internal_video_VideoSource_nativeGetInternalSource(JNIEnv* /*env*/,
                                                                      jclass /*clazz*/,
                                                                      jlong source) {
  if (source == 0) return 0;
  auto* proxy = reinterpret_cast<webrtc::jni::AndroidVideoSourceProxy*>(source);
  return reinterpret_cast<jlong>(proxy->internal.get());
}

QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_internal_video_VideoSource_nativeAdaptOutputFormat(
    JNIEnv* /*env*/, jclass /*clazz*/, jlong source, jint width, jint height, jint fps) {
  RTC_LOG(LS_INFO) << "VideoSource_nativeAdaptOutputFormat";
  if (source == 0) return;
  auto* proxy = reinterpret_cast<webrtc::jni::AndroidVideoSourceProxy*>(source);
  if (proxy->internal) proxy->internal->AdaptOutputFormat(width, height, fps);
}

QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_internal_video_VideoTrack_nativeAddSink(
    JNIEnv* /*env*/, jclass /*clazz*/, jlong track, jlong sink) {
  if (track == 0 || sink == 0) return;
  TrackAt(track)->AddOrUpdateSink(SinkAt(sink), rtc::VideoSinkWants());
}

QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_internal_video_VideoTrack_nativeRemoveSink(
    JNIEnv* /*env*/, jclass /*clazz*/, jlong track, jlong sink) {
  if (track == 0 || sink == 0) return;
  TrackAt(track)->RemoveSink(SinkAt(sink));
}

QOVIX_JNI_EXPORT jlong JNICALL Java_io_qovix_base_internal_video_VideoTrack_nativeWrapSink(
    JNIEnv* env, jclass /*clazz*/, jobject j_sink) {
  if (j_sink == nullptr) return 0;
  return reinterpret_cast<jlong>(
      static_cast<webrtc::VideoFrameSink*>(new webrtc::jni::JavaVideoSink(env, j_sink)));
}

QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_internal_video_VideoTrack_nativeFreeSink(
    JNIEnv* /*env*/, jclass /*clazz*/, jlong sink) {
  delete SinkAt(sink);
}

namespace webrtc {
namespace jni {

#define QOVIX_TRACK_NATIVE(name, signature, fn) \
  { const_cast<char*>(name), const_cast<char*>(signature), reinterpret_cast<void*>(&fn) }

void RegisterTrackSourceNatives(JNIEnv* env) {
  const JNINativeMethod observer[] = {
      QOVIX_TRACK_NATIVE(
          "nativeCapturerStarted", "(JZ)V",
          Java_io_qovix_base_internal_video_NativeCapturerObserver_nativeCapturerStarted),
      QOVIX_TRACK_NATIVE(
          "nativeCapturerStopped", "(J)V",
          Java_io_qovix_base_internal_video_NativeCapturerObserver_nativeCapturerStopped),
      QOVIX_TRACK_NATIVE(
          "nativeOnFrameCaptured", "(JIIIJLio/qovix/base/VideoFrame$Buffer;)V",
          Java_io_qovix_base_internal_video_NativeCapturerObserver_nativeOnFrameCaptured),
  };
  const JNINativeMethod source[] = {
      QOVIX_TRACK_NATIVE("nativeGetInternalSource", "(J)J",
                         Java_io_qovix_base_internal_video_VideoSource_nativeGetInternalSource),
      QOVIX_TRACK_NATIVE("nativeAdaptOutputFormat", "(JIII)V",
                         Java_io_qovix_base_internal_video_VideoSource_nativeAdaptOutputFormat),
  };
  const JNINativeMethod track[] = {
      QOVIX_TRACK_NATIVE("nativeAddSink", "(JJ)V",
                         Java_io_qovix_base_internal_video_VideoTrack_nativeAddSink),
      QOVIX_TRACK_NATIVE("nativeRemoveSink", "(JJ)V",
                         Java_io_qovix_base_internal_video_VideoTrack_nativeRemoveSink),
      QOVIX_TRACK_NATIVE("nativeWrapSink", "(Lio/qovix/base/internal/video/VideoSink;)J",
                         Java_io_qovix_base_internal_video_VideoTrack_nativeWrapSink),
      QOVIX_TRACK_NATIVE("nativeFreeSink", "(J)V",
                         Java_io_qovix_base_internal_video_VideoTrack_nativeFreeSink),
  };
  RegisterClassNatives(env, "io/qovix/base/internal/video/NativeCapturerObserver", observer);
  RegisterClassNatives(env, "io/qovix/base/internal/video/VideoSource", source);
  RegisterClassNatives(env, "io/qovix/base/internal/video/VideoTrack", track);
}

}  // namespace jni
}  // namespace webrtc
