#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_CAMERA_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_CAMERA_H_

// The camera video track: the camera capturer node is its source, the
// capture format follows every accepted encoder configuration, a capture
// failure (event 1, kind 1) turns the track to state 3 with the failure's
// code, and captured size changes (event 2, kind 0) go to the observers.
// All camera tracks share the workers "LocalPipeLineControlWorkerCamera"
// and "LocalPipeLineDataWorkerCamera".
//
//   auto track = LocalVideoTrackCameraImpl::create(capturer);  // null capturer: null
//   track->setDefaultEncoderConfiguration();
//   track->setEnabled(true);
//
// Thread: as LocalVideoTrackImpl; event deliveries on the major worker.

#include <functional>
#include <memory>

#include "sek_sdk/src/main/core/video/video_local_track.h"
#include "sek_sdk/src/main/core/video/video_source_camera.h"

namespace qovix {
namespace rtc {

// Makes the encoder node of a local track (control worker, content type 0
// camera or 1 screen, the track's construction flag); none installed: the
// tracks run without one.
using VideoEncoderNodeMaker = std::function<std::shared_ptr<ILocalVideoEncoderNode>(
    const std::shared_ptr<commons::BaseWorker>& control_worker, int content_type, bool flag)>;
void setVideoEncoderNodeMaker(VideoEncoderNodeMaker maker);
// The installed maker (empty when none).
VideoEncoderNodeMaker videoEncoderNodeMaker();

class LocalVideoTrackCameraImpl : public LocalVideoTrackImpl {
 public:
  static constexpr const char* kControlWorkerName = "LocalPipeLineControlWorkerCamera";
  static constexpr const char* kDataWorkerName = "LocalPipeLineDataWorkerCamera";

  // Null (and one log line) for a null capturer.
  static ::rtc::scoped_refptr<LocalVideoTrackCameraImpl> create(
      const qovix_refptr<ICameraCapturer>& capturer);

  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) override;

  using LocalVideoTrackImpl::controlWorker;
  using LocalVideoTrackImpl::dataWorker;

 protected:
  explicit LocalVideoTrackCameraImpl(qovix_refptr<ICameraCapturer> capturer);
  ~LocalVideoTrackCameraImpl() override;

  int prepareNodeChain() override;

 private:
  class CameraSource;
  class CaptureStateHandler;
  class SizeHandler;

  void onCaptureState(const CaptureStateEvent& event);
  void onSizeReport(const FrameReportEvent& report);

  qovix_refptr<ICameraCapturer> capturer_;
  // The capturer as a pipeline source; null when it is not our camera node.
  VideoModuleSourceCamera* camera_ = nullptr;
  std::unique_ptr<CameraSource> source_;
  std::shared_ptr<CaptureStateHandler> state_handler_;
  std::shared_ptr<SizeHandler> size_handler_;
};

// Installs the camera track as the service's camera track maker.
void installCameraVideoTrackMaker();
// Installs the camera capturer node as the media node factory's camera
// maker, opening cameras through `modules`.
void installCameraCapturerMaker(const std::shared_ptr<ICaptureModuleMaker>& modules);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_CAMERA_H_
