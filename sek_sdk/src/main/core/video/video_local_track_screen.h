#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_SCREEN_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_SCREEN_H_

// The screen video track: the screen capturer as a "VideoNodeScreenSource"
// at the head of the chain, encoding screen content, with the capture
// parameters the engine sends as commands. It keeps the last accepted
// configuration (validated by the screen rules) so that new capture
// parameters start from it. All screen tracks share the workers
// "LocalPipeLineControlWorkerScreen" and "LocalPipeLineDataWorkerScreen".
//
//   auto track = LocalVideoTrackScreenImpl::create(capturer);
//   track->setDefaultEncoderConfiguration();
//   ScreenCaptureCommand command;
//   command.kind = kScreenCommandParameters;
//   command.parameters = {1280, 720, 15, 2000};  // bitrate in kbps
//   track->handleScreenCaptureCommand(command);
//
// Thread: as LocalVideoTrackImpl; commands run as tasks on the major worker.

#include <cstdint>
#include <memory>

#include "sek_sdk/src/engine_adapter/video/video_node_sources.h"
#include "sek_sdk/src/main/core/video/video_local_track.h"

namespace qovix {
namespace rtc {

// Keeps the area of width x height but takes the screen's aspect ratio.
// False, with the sizes unchanged, when a screen side or a requested side
// is not positive.
bool fitToScreenAspect(int32_t screen_width, int32_t screen_height, int32_t* width,
                       int32_t* height);
// kbps to bps, computed in 64 bits: -2 (and `bps` unchanged) when the
// result does not fit 32 bits; values up to 0 are kept as they are.
int kbpsToBps(int32_t kbps, int32_t* bps);

class LocalVideoTrackScreenImpl : public LocalVideoTrackImpl {
 public:
  static constexpr const char* kControlWorkerName = "LocalPipeLineControlWorkerScreen";
  static constexpr const char* kDataWorkerName = "LocalPipeLineDataWorkerScreen";

  // A null capturer is logged; such a track refuses capture commands.
  static qovix_refptr<LocalVideoTrackScreenImpl> create(
      const qovix_refptr<IScreenCapturer>& capturer);

  // Validated by the screen rules; -1 when the track refuses it.
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) override;
  bool handleScreenCaptureCommand(const ScreenCaptureCommand& command);
  // Hands out handleScreenCaptureCommand (empty without a capturer).
  bool screenCommandEntry(ScreenCommandEntry* entry) override;
  // The capture-parameter command with its reason: 0, -1 (no capturer or
  // configuration refused), -2 (bitrate beyond 32 bits once in bps).
  int applyCaptureParameters(const ScreenCaptureParameters& parameters);

  VideoEncoderConfiguration requestedConfiguration();
  int32_t contentHint();

 protected:
  explicit LocalVideoTrackScreenImpl(qovix_refptr<IScreenCapturer> capturer);
  ~LocalVideoTrackScreenImpl() override;
  int prepareNodeChain() override;

 private:
  class NodeSource;
  int applyCaptureParametersOnMajor(const ScreenCaptureParameters& parameters);

  qovix_refptr<IScreenCapturer> capturer_;
  // Major worker only.
  VideoEncoderConfiguration requested_;
  int32_t content_hint_ = 0;
  std::shared_ptr<VideoNodeScreenSource> node_;
  std::unique_ptr<NodeSource> source_;
};

// Installs the screen track as the service's screen track maker.
void installScreenVideoTrackMaker();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_SCREEN_H_
