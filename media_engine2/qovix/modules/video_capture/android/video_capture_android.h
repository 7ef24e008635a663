#ifndef MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_VIDEO_CAPTURE_ANDROID_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_VIDEO_CAPTURE_ANDROID_H_

// A capture module over a Java capture object (the screen; the camera is the
// subclass in camera_capture_android.h).
// Thread: the owner's thread (the video source) runs start, stop and
// destruction; frames and events arrive from Java's capture threads through
// the natives registered by RegisterCaptureNatives.
// A Java exception in any call is printed, cleared and logged, and the call
// gives its failure answer.

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "media_engine2/qovix/modules/video_capture/android/device_info_android.h"
#include "media_engine2/qovix/modules/video_capture/video_capture_impl.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "media_engine2/webrtc/rtc_base/timestamp_aligner.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"

namespace webrtc {
namespace videocapturemodule {

class VideoCaptureAndroid : public VideoCaptureImpl {
 public:
  void AddRef() const override;
  // 0 when this released the last reference (the module is gone), else 1.
  int Release() const override;
  bool HasSingleRef() const;

  int32_t StartCapture(const CaptureCapability& capability) override;
  int32_t StopCapture() override;
  bool IsCapturing() override;
  int32_t CurrentCapability(CaptureCapability* settings) override;

  // Frame natives (Java capture thread).
  void OnJavaFrame(JNIEnv* env, jint rotation, jlong timestamp_ns, jobject j_buffer);
  void OnI420Planes(JNIEnv* env, jobject y, jint y_stride, jobject u, jobject v, jint uv_stride,
                    jint uv_pixel_stride, jint width, jint height, jint rotation);

  jobject JavaCapture() const { return j_capture_.obj(); }

 protected:
  VideoCaptureAndroid() = default;
  ~VideoCaptureAndroid() override;

  // Keeps a global reference to the Java object the factory made.
  void AttachJavaCapture(JNIEnv* env, jobject j_capture);

  std::unique_ptr<DeviceInfoAndroid> device_info_;
  int32_t camera_index_ = -1;

 private:
  friend rtc::scoped_refptr<VideoCaptureAndroid> CreateScreenCaptureModule(JNIEnv* env,
                                                                           jobject intent);

  JavaGlobalRef<jobject> j_capture_;
  std::mutex capability_mutex_;
  CaptureCapability capture_capability_;  // guarded by capability_mutex_
  std::atomic<bool> capture_started_{false};
  std::mutex aligner_mutex_;
  rtc::TimestampAligner aligner_;  // guarded by aligner_mutex_
  mutable std::atomic<int32_t> ref_count_{0};
};

// Null when Java makes no screen capturer (no permission data).
rtc::scoped_refptr<VideoCaptureAndroid> CreateScreenCaptureModule(JNIEnv* env, jobject intent);

// Registers the natives of VideoCapture and VideoCaptureCamera; for hosts
// that link the code into an embedded VM (the product library exports them).
void RegisterCaptureNatives(JNIEnv* env);

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_VIDEO_CAPTURE_ANDROID_H_
