#ifndef MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_IMPL_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_IMPL_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "media_engine2/qovix/modules/video_capture/video_capture.h"

namespace webrtc {
namespace videocapturemodule {

// The base of every capture module: the sink registry, raw-frame intake and
// the default answers of a device without controls. Platform classes (camera,
// screen) start and stop the device and set its id.
//
// Thread: the platform's capture thread brings the frames (IncomingFrame,
// DeliverCapturedFrame); sinks are registered on the owner's thread. The registry
// lock is held only while the map is read or changed: sinks run after it is
// released, so a sink may (de)register from inside OnFrame.
class VideoCaptureImpl : public VideoCaptureModule, public ExternalCaptureInput {
 public:
  void RegisterFrameSink(const std::shared_ptr<VideoFrameSink>& sink) override;
  int32_t DeregisterFrameSink(const VideoFrameSink* sink) override;

  int32_t StartCapture(const CaptureCapability& capability) override;
  int32_t StopCapture() override;
  const char* CurrentDeviceId() const override;
  bool IsCapturing() override;
  int32_t CurrentCapability(CaptureCapability* settings) override;
  bool SetRotationApplied(bool enable) override;
  bool RotationApplied() const override;

  bool isZoomSupported() override;
  int32_t setZoom(float zoom) override;
  float getMaxZoom() override;
  bool isFocusSupported() override;
  int32_t setFocus(float x, float y) override;
  bool isAutoFaceFocusSupported() override;
  int32_t setAutoFaceFocus(bool enable) override;
  int32_t setFaceDetection(bool enable) override;

  int32_t IncomingFrame(const uint8_t* frame, size_t length, const CaptureCapability& frame_info,
                        int64_t capture_time, VideoRotation rotation) override;
  // Hands a ready frame to every live sink, on this thread. Returns 0.
  int32_t DeliverCapturedFrame(const VideoFrame& frame);

  const CaptureCapability& requested_capability() const { return requested_capability_; }

 protected:
  VideoCaptureImpl();
  ~VideoCaptureImpl() override;

  void SetDeviceUniqueId(const char* id);

  CaptureCapability requested_capability_;

 private:
  std::string device_unique_id_;
  bool has_device_id_ = false;
  std::mutex sinks_mutex_;
  std::unordered_map<const VideoFrameSink*, std::weak_ptr<VideoFrameSink>> sinks_;
  std::atomic<bool> apply_rotation_{false};
};

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_IMPL_H_
