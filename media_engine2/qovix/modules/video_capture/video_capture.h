#ifndef MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_H_

// Video capture: these faces, the module base (video_capture_impl.h,
// device_info_impl.h) and the Android camera and screen capture over the Java
// capture objects (android/, JNI code in the JNI layer).
//
// The capture-module and capture-device interfaces: one module per capture
// device, fed by the platform layer with raw or ready frames, delivering to
// the frame sinks its owner registered; and the device list with each
// device's capabilities.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_rotation.h"
#include "media_engine2/webrtc/api/video/video_source_interface.h"
#include "media_engine2/webrtc/common_video/webrtc_libyuv.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"

namespace webrtc {

struct CaptureCapability {
  bool operator==(const CaptureCapability& o) const {
    return width == o.width && height == o.height && max_fps == o.max_fps &&
           video_type == o.video_type && interlaced == o.interlaced;
  }
  bool operator!=(const CaptureCapability& o) const { return !(*this == o); }

  int32_t width = 0;
  // A frame description given to IncomingFrame may be negative: rows
  // bottom-up.
  int32_t height = 0;
  int32_t max_fps = 0;
  VideoType video_type = VideoType::kUnknown;
  bool interlaced = false;
};

// Raw frames from the platform layer.
class ExternalCaptureInput {
 public:
  virtual ~ExternalCaptureInput() = default;
  // Converts `frame` (of the description's width, height and pixel type) to
  // I420, applies the rotation when asked to, and delivers it. 0, or -1 when
  // the length is wrong or the conversion fails (the frame is lost).
  virtual int32_t IncomingFrame(const uint8_t* frame, size_t length,
                                const CaptureCapability& frame_info, int64_t capture_time,
                                VideoRotation rotation) = 0;
};

// Reference counted; the platform class creates it with one reference.
class VideoCaptureModule : public rtc::RefCountInterface {
 public:
  // The module keeps only a weak reference: a sink whose last owner lets it
  // go stops receiving frames. Registering the same sink again replaces it.
  virtual void RegisterFrameSink(const std::shared_ptr<VideoFrameSink>& sink) = 0;
  virtual int32_t DeregisterFrameSink(const VideoFrameSink* sink) = 0;

  virtual int32_t StartCapture(const CaptureCapability& capability) = 0;
  virtual int32_t StopCapture() = 0;
  // Null until the platform class sets it.
  virtual const char* CurrentDeviceId() const = 0;
  virtual bool IsCapturing() = 0;
  virtual int32_t CurrentCapability(CaptureCapability* settings) = 0;

  // True: frames are turned upright before delivery (rotation 0).
  virtual bool SetRotationApplied(bool enable) = 0;
  virtual bool RotationApplied() const = 0;

  // Camera controls; the base class supports none.
  virtual bool isZoomSupported() = 0;
  virtual int32_t setZoom(float zoom) = 0;
  virtual float getMaxZoom() = 0;
  virtual bool isFocusSupported() = 0;
  virtual int32_t setFocus(float x, float y) = 0;
  virtual bool isAutoFaceFocusSupported() = 0;
  virtual int32_t setAutoFaceFocus(bool enable) = 0;
  virtual int32_t setFaceDetection(bool enable) = 0;

 protected:
  ~VideoCaptureModule() override = default;
};

// The capture devices of the platform and their capabilities.
class CaptureDeviceInfo {
 public:
  virtual ~CaptureDeviceInfo() = default;

  virtual int32_t DeviceCount() = 0;
  virtual int32_t DeviceName(uint32_t index, char* name, uint32_t name_length, char* unique_id,
                             uint32_t unique_id_length, char* product_id,
                             uint32_t product_id_length) = 0;
  virtual int32_t CapabilityCount(const char* unique_id) = 0;
  virtual int32_t CapabilityAt(const char* unique_id, uint32_t index,
                               CaptureCapability* capability) = 0;
  virtual int32_t QueryUnsupported(const char* unique_id, int32_t* value) = 0;
  // The index of the capability closest to `requested` (written to
  // `resulting`), or -1.
  virtual int32_t FindBestMatchingCapability(const char* unique_id,
                                             const CaptureCapability& requested,
                                             CaptureCapability* resulting) = 0;
  virtual int32_t Initialize() = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_H_
