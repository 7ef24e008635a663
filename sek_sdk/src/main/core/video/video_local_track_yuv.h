#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_YUV_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_YUV_H_

// The custom-frame video track: frames the application pushes through a
// video frame sender enter the base's chain at a "VideoNodeCustomSource"
// and are encoded with camera content. All custom-frame tracks share the
// pooled workers "LocalPipeLineControlWorkerYuv" and
// "LocalPipeLineDataWorkerYuv". Once the source has seen I422 frames (each
// a picture at twice its height), every configuration is encoded at twice
// the height asked for.
//
//   auto track = LocalVideoTrackYuvImpl::create(sender);   // null sender: null
//   track->setDefaultEncoderConfiguration();
//   track->setEnabled(true);
//   sender->sendVideoFrame(frame);                         // any thread
//
// Thread: as LocalVideoTrackImpl (major worker); frames on the data worker.

#include <memory>

#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/video/video_local_track.h"

namespace qovix {
namespace rtc {

class LocalVideoTrackYuvImpl : public LocalVideoTrackImpl {
 public:
  static constexpr const char* kControlWorkerName = "LocalPipeLineControlWorkerYuv";
  static constexpr const char* kDataWorkerName = "LocalPipeLineDataWorkerYuv";
  static qovix_refptr<LocalVideoTrackYuvImpl> create(const qovix_refptr<IVideoFrameSender>& sender);

  // The request is kept as asked (its height doubled for I422 input); the
  // base validates and applies a copy.
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) override;
  // The requested configuration (major worker).
  VideoEncoderConfiguration requestedConfiguration();

  class SenderSinks;

 protected:
  explicit LocalVideoTrackYuvImpl(qovix_refptr<IVideoFrameSender> sender);
  ~LocalVideoTrackYuvImpl() override;
  int prepareNodeChain() override;

 private:
  class NodeSource;
  class SourceReports;
  // Major worker: the source node saw an I422 frame.
  void onSourceNodeReport();
  int applyRequested();
  qovix_refptr<IVideoFrameSender> sender_;
  std::shared_ptr<SourceReports> reports_;
  std::shared_ptr<SenderSinks> sinks_;
  // Below: major worker only.
  VideoEncoderConfiguration requested_;
  bool double_height_ = false;
  std::shared_ptr<VideoNodeFrame> node_;
  std::unique_ptr<NodeSource> source_;
};

// Installs the custom-frame track as the service's maker of tracks fed with
// raw frames, where none is installed.
void installYuvVideoTrackMaker();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_YUV_H_
