#ifndef MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_CAMERA_CAPTURE_ANDROID_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_CAMERA_CAPTURE_ANDROID_H_

// A camera capture module: the Java camera of the named device, with its
// zoom, focus and face controls. Owner's thread as VideoCaptureAndroid.

#include "media_engine2/qovix/modules/video_capture/android/video_capture_android.h"

namespace webrtc {
namespace videocapturemodule {

class CameraCaptureAndroid : public VideoCaptureAndroid {
 public:
  // Java failures answer false, -1 or 0.0.
  bool isZoomSupported() override;
  int32_t setZoom(float zoom) override;
  float getMaxZoom() override;
  bool isFocusSupported() override;
  int32_t setFocus(float x, float y) override;
  bool isAutoFaceFocusSupported() override;
  int32_t setAutoFaceFocus(bool enable) override;
  int32_t setFaceDetection(bool enable) override;

  int32_t camera_index() const { return camera_index_; }

 private:
  friend rtc::scoped_refptr<CameraCaptureAndroid> CreateCameraCaptureModule(const char* unique_id,
                                                                            bool texture);
  CameraCaptureAndroid() = default;
  ~CameraCaptureAndroid() override = default;
};

// The camera whose name begins with `unique_id`; null (after "init
// videoCaptureCamera fail!") when there is none or Java makes no camera.
// `texture` is handed to Java unchanged.
rtc::scoped_refptr<CameraCaptureAndroid> CreateCameraCaptureModule(const char* unique_id,
                                                                   bool texture);

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_CAMERA_CAPTURE_ANDROID_H_
