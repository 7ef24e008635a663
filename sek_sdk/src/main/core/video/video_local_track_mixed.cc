#include "sek_sdk/src/main/core/video/video_local_track_mixed.h"

#include <utility>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/facilities/tools/video_parameters.h"
#include "sek_sdk/src/main/core/video/video_frame_transceiver.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/main/core/video/video_node_source.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
class LocalVideoTrackNodeSourceImpl::NodeSource : public NodeVideoSource<VideoNodeFrame> {
 public:
  using NodeVideoSource::NodeVideoSource;
};

LocalVideoTrackNodeSourceImpl::LocalVideoTrackNodeSourceImpl(const char* log_name,
                                                             const char* control_worker,
                                                             const char* data_worker)
    : LocalVideoTrackImpl(pooledVideoWorker(control_worker), pooledVideoWorker(data_worker)) {
  commons::log(commons::kLogInfo, "%s: id %d is created ", log_name, trackId());
}

LocalVideoTrackNodeSourceImpl::~LocalVideoTrackNodeSourceImpl() {
  setEnabled(false);
  setSource(nullptr);
  runOnMajor([this] {
    source_.reset();
    node_.reset();
    return 0;
  });
}

int LocalVideoTrackNodeSourceImpl::prepareNodeChain() {
  return runOnMajor([this] {
    if (!node_) {
      node_ = makeSourceNode();
      if (node_) source_ = std::make_unique<NodeSource>(node_);
      setSource(source_.get());
      if (VideoEncoderNodeMaker maker = videoEncoderNodeMaker()) {
        setEncoderNode(maker(controlWorker(), 0, false));
      }
    }
    return LocalVideoTrackImpl::prepareNodeChain();
  });
}

int LocalVideoTrackNodeSourceImpl::setVideoEncoderConfiguration(
    const VideoEncoderConfiguration& config) {
  VideoEncoderConfiguration copy = config;
  util::validateVideoParameters(copy.dimensions.width, copy.dimensions.height, copy.frameRate,
                                copy.bitrate, false, copy.orientationMode);
  return LocalVideoTrackImpl::setVideoEncoderConfiguration(copy);
}

qovix_refptr<LocalVideoTrackMixedImpl> LocalVideoTrackMixedImpl::create(
    const qovix_refptr<IVideoMixerSource>& mixer) {
  if (!mixer) return nullptr;
  return qovix_refptr<LocalVideoTrackMixedImpl>(
      new ::rtc::RefCountedObject<LocalVideoTrackMixedImpl>(mixer));
}

LocalVideoTrackMixedImpl::LocalVideoTrackMixedImpl(qovix_refptr<IVideoMixerSource> mixer)
    : LocalVideoTrackNodeSourceImpl("LocalVideoTrackMixedImpl", kControlWorkerName,
                                    kDataWorkerName),
      mixer_(std::move(mixer)) {}

LocalVideoTrackMixedImpl::~LocalVideoTrackMixedImpl() = default;

std::shared_ptr<VideoNodeFrame> LocalVideoTrackMixedImpl::makeSourceNode() {
  return std::make_shared<VideoNodeMixerSource>(controlWorker(), dataWorker(), mixer_);
}

qovix_refptr<LocalVideoTrackTranscodedImpl> LocalVideoTrackTranscodedImpl::create(
    const qovix_refptr<IVideoFrameTransceiver>& transceiver) {
  if (!transceiver) return nullptr;
  return qovix_refptr<LocalVideoTrackTranscodedImpl>(
      new ::rtc::RefCountedObject<LocalVideoTrackTranscodedImpl>(transceiver));
}

LocalVideoTrackTranscodedImpl::LocalVideoTrackTranscodedImpl(
    qovix_refptr<IVideoFrameTransceiver> transceiver)
    : LocalVideoTrackNodeSourceImpl("LocalVideoTrackTranscodedImpl", kControlWorkerName,
                                    kDataWorkerName),
      transceiver_(std::move(transceiver)) {}

LocalVideoTrackTranscodedImpl::~LocalVideoTrackTranscodedImpl() = default;

int LocalVideoTrackTranscodedImpl::prepareNodeChain() {
  // Our transceiver learns this track's send delay from here on.
  if (auto* ours = dynamic_cast<VideoFrameTransceiverImpl*>(transceiver_.get())) {
    ours->registerWithLocalTrack(this);
  }
  return LocalVideoTrackNodeSourceImpl::prepareNodeChain();
}

std::shared_ptr<VideoNodeFrame> LocalVideoTrackTranscodedImpl::makeSourceNode() {
  return std::make_shared<VideoNodeTransceiverSource>(controlWorker(), dataWorker(), transceiver_);
}

}  // namespace rtc
}  // namespace qovix
