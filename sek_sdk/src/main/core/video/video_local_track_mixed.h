#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_MIXED_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_MIXED_H_

// Local video tracks over a frame source that is itself a pipeline node: the
// mixed track over a video mixer ("VideoNodeMixerSource") and the transcoded
// track over a frame transceiver ("VideoNodeTransceiverSource"). Each puts
// its source node at the head of the base's chain, encodes with camera
// content and runs on its own pair of pooled pipeline workers.
//
//   auto track = LocalVideoTrackMixedImpl::create(mixer);
//   track->setDefaultEncoderConfiguration();   // prepares the node chain
//   track->setEnabled(true);                   // the mixer starts mixing
//
// Thread: as the base (major worker); frames on the data worker.

#include <memory>

#include "sek_sdk/src/engine_adapter/video/video_node_sources.h"
#include "sek_sdk/src/main/core/video/video_local_track.h"

namespace qovix {
namespace rtc {

class LocalVideoTrackNodeSourceImpl : public LocalVideoTrackImpl {
 public:
  // Validated on the caller's thread, then applied by the base.
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) override;

 protected:
  LocalVideoTrackNodeSourceImpl(const char* log_name, const char* control_worker,
                                const char* data_worker);
  ~LocalVideoTrackNodeSourceImpl() override;
  int prepareNodeChain() override;
  virtual std::shared_ptr<VideoNodeFrame> makeSourceNode() = 0;

 private:
  class NodeSource;
  std::shared_ptr<VideoNodeFrame> node_;
  std::unique_ptr<NodeSource> source_;
};

class LocalVideoTrackMixedImpl : public LocalVideoTrackNodeSourceImpl {
 public:
  static constexpr const char* kControlWorkerName = "LocalPipeLineControlWorkerMixed";
  static constexpr const char* kDataWorkerName = "LocalPipeLineDataWorkerMixed";
  // Null for a null mixer.
  static qovix_refptr<LocalVideoTrackMixedImpl> create(
      const qovix_refptr<IVideoMixerSource>& mixer);

 protected:
  explicit LocalVideoTrackMixedImpl(qovix_refptr<IVideoMixerSource> mixer);
  ~LocalVideoTrackMixedImpl() override;
  std::shared_ptr<VideoNodeFrame> makeSourceNode() override;

 private:
  qovix_refptr<IVideoMixerSource> mixer_;
};

class LocalVideoTrackTranscodedImpl : public LocalVideoTrackNodeSourceImpl {
 public:
  static constexpr const char* kControlWorkerName = "LocalPipeLineControlWorkerTrans";
  static constexpr const char* kDataWorkerName = "LocalPipeLineDataWorkerTrans";
  static qovix_refptr<LocalVideoTrackTranscodedImpl> create(
      const qovix_refptr<IVideoFrameTransceiver>& transceiver);

 protected:
  explicit LocalVideoTrackTranscodedImpl(qovix_refptr<IVideoFrameTransceiver> transceiver);
  ~LocalVideoTrackTranscodedImpl() override;
  // Registers the track with its transceiver (when it is ours) first.
  int prepareNodeChain() override;
  std::shared_ptr<VideoNodeFrame> makeSourceNode() override;

 private:
  qovix_refptr<IVideoFrameTransceiver> transceiver_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_MIXED_H_
