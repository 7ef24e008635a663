#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_SCREEN_SOURCE_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_SCREEN_SOURCE_H_

// The screen capturer of the screen track: owns the platform's screen
// capture module, made from the screen-capture permission data, and starts,
// stops and connects it on the device worker ("VideoSourceDeviceWorker").
// The module comes from the installed ScreenModuleMaker (the JNI layer
// installs the Android one); without a maker there is no module.
//
//   auto source = VideoScreenSource::create(worker);
//   source->initWithMediaProjectionPermissionResultData(permission, {1280, 720});
//   source->setFrameOutput(sink);
//   source->startCapture();
//
// Thread: every module operation runs as a synchronous task on the device
// worker; the output sink is set on the caller's thread.

#include <functional>
#include <memory>

#include "media_engine2/qovix/modules/video_capture/video_capture.h"
#include "sek_sdk/src/engine_adapter/video/video_node_interfaces.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {
class BaseWorker;
}
namespace rtc {

// Makes the screen capture module from the opaque permission data; null
// when the platform gives no capturer.
using ScreenModuleMaker =
    std::function<::rtc::scoped_refptr<webrtc::VideoCaptureModule>(void* permission_data)>;
void setScreenModuleMaker(ScreenModuleMaker maker);
bool screenModuleMakerInstalled();

class VideoScreenSource : public IScreenCapturer {
 public:
  static ::rtc::scoped_refptr<VideoScreenSource> create(
      std::shared_ptr<commons::BaseWorker> worker);

  // -2 for null data, -1 when no module could be made, else 0.
  int initWithMediaProjectionPermissionResultData(void* data, const VideoDimensions& dimensions);
  // The track's setup: the permission data and the requested size.
  int setupCapture(void* permission_data, const ScreenCaptureParameters& parameters) override;
  void setFrameOutput(const std::shared_ptr<webrtc::VideoFrameSink>& sink) override;
  // -1 before initialisation, else 0 (the module's answer is not used).
  int startCapture() override;
  // 0 always.
  int stopCapture() override;
  void setFrameRate(int32_t /*fps*/) {}
  // The screen's size is not known here: -4 and `dimensions` unchanged.
  virtual int getScreenDimensions(VideoDimensions* dimensions);

  webrtc::CaptureCapability captureCapability() const;

 protected:
  explicit VideoScreenSource(std::shared_ptr<commons::BaseWorker> worker);
  ~VideoScreenSource() override;

 private:
  int runOnWorker(const std::function<int()>& task);

  const std::shared_ptr<commons::BaseWorker> worker_;
  // Device worker only.
  ::rtc::scoped_refptr<webrtc::VideoCaptureModule> module_;
  mutable commons::Mutex mutex_;
  std::weak_ptr<webrtc::VideoFrameSink> sink_ GUARDED_BY(mutex_);
  webrtc::CaptureCapability capability_ GUARDED_BY(mutex_);
};

// Installs the screen source as the media node factory's screen capturer maker.
void installScreenCapturerMaker();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_SCREEN_SOURCE_H_
