#include "sek_sdk/src/main/core/video/video_local_track_yuv.h"

#include <utility>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/facilities/tools/video_parameters.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/main/core/video/video_custom_source_node.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/main/core/video/video_node_source.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
// Hands the sender's frames to the custom source node while it is there.
// The sender keeps a plain pointer to it, so the track clears the sender's
// sinks before this goes. Any thread.
class LocalVideoTrackYuvImpl::SenderSinks : public IVideoFrameSenderSink {
 public:
  void setInput(std::shared_ptr<CustomFrameInput> input) {
    commons::MutexLock lock(&mutex_);
    input_ = std::move(input);
  }
  int onVideoFrame(const webrtc::VideoFrame& frame) override {
    std::shared_ptr<CustomFrameInput> input;
    {
      commons::MutexLock lock(&mutex_);
      input = input_;
    }
    if (input == nullptr) return errorResult(kErrFailed);
    input->deliver(frame);
    return 0;
  }

 private:
  commons::Mutex mutex_;
  std::shared_ptr<CustomFrameInput> input_ GUARDED_BY(mutex_);
};

class LocalVideoTrackYuvImpl::NodeSource : public NodeVideoSource<VideoNodeFrame> {
 public:
  using NodeVideoSource::NodeVideoSource;
};

// Hears the source node's I422 report on its data worker and hands it to
// the track on the major worker, where the back pointer is cleared before
// the track goes.
class LocalVideoTrackYuvImpl::SourceReports : public IVideoNodeObserver,
                                              public std::enable_shared_from_this<SourceReports> {
 public:
  explicit SourceReports(LocalVideoTrackYuvImpl* track) : track_(track) {}
  void onI422Input(VideoNodeBase* node) override {
    (void)node;
    std::shared_ptr<commons::BaseWorker> major = commons::majorWorker();
    if (!major) return;
    std::shared_ptr<SourceReports> self = shared_from_this();
    major->asyncCall(QOVIX_FROM_HERE, [self] {
      if (self->track_ != nullptr) self->track_->onSourceNodeReport();
    });
  }
  void clear() { track_ = nullptr; }

 private:
  // Major worker only.
  LocalVideoTrackYuvImpl* track_;
};

qovix_refptr<LocalVideoTrackYuvImpl> LocalVideoTrackYuvImpl::create(
    const qovix_refptr<IVideoFrameSender>& sender) {
  if (!sender) return nullptr;
  return qovix_refptr<LocalVideoTrackYuvImpl>(
      new ::rtc::RefCountedObject<LocalVideoTrackYuvImpl>(sender));
}

LocalVideoTrackYuvImpl::LocalVideoTrackYuvImpl(qovix_refptr<IVideoFrameSender> sender)
    : LocalVideoTrackImpl(pooledVideoWorker(kControlWorkerName),
                          pooledVideoWorker(kDataWorkerName)),
      sender_(std::move(sender)),
      reports_(std::make_shared<SourceReports>(this)),
      sinks_(std::make_shared<SenderSinks>()) {
  requested_.dimensions = VideoDimensions{640, 360};
  requested_.mirrorMode = 2;
  sender_->addSink(sinks_.get());
  commons::log(commons::kLogInfo, "%s: id %d is created ", "LocalVideoTrackYuvImpl", trackId());
}

LocalVideoTrackYuvImpl::~LocalVideoTrackYuvImpl() {
  setEnabled(false);
  setSource(nullptr);
  // The sender stops calling into the sinks before they go.
  sender_->clearSinks();
  sinks_->setInput(nullptr);
  runOnMajor([this] {
    reports_->clear();
    if (node_) node_->removeObserver(reports_.get());
    source_.reset();
    node_.reset();
    return 0;
  });
}

int LocalVideoTrackYuvImpl::prepareNodeChain() {
  return runOnMajor([this] {
    if (!node_) {
      std::shared_ptr<CustomFrameInput> input;
      node_ = makeCustomSourceNode(controlWorker(), dataWorker(), &input);
      node_->addObserver(reports_.get());
      sinks_->setInput(std::move(input));
      source_ = std::make_unique<NodeSource>(node_);
      setSource(source_.get());
      if (VideoEncoderNodeMaker maker = videoEncoderNodeMaker()) {
        setEncoderNode(maker(controlWorker(), 0, false));
      }
    }
    return LocalVideoTrackImpl::prepareNodeChain();
  });
}

int LocalVideoTrackYuvImpl::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) {
  return runOnMajor([this, &config] {
    requested_ = config;
    if (double_height_) requested_.dimensions.height *= 2;
    return applyRequested();
  });
}

int LocalVideoTrackYuvImpl::applyRequested() {
  VideoEncoderConfiguration copy = requested_;
  util::validateVideoParameters(copy.dimensions.width, copy.dimensions.height, copy.frameRate,
                                copy.bitrate, false, copy.orientationMode);
  return LocalVideoTrackImpl::setVideoEncoderConfiguration(copy);
}

void LocalVideoTrackYuvImpl::onSourceNodeReport() {
  // Asked again here: a stop since the report clears the node's answer.
  if (!node_ || node_->contentKind() != 1 || double_height_) return;
  double_height_ = true;
  requested_.dimensions.height *= 2;
  applyRequested();
}

VideoEncoderConfiguration LocalVideoTrackYuvImpl::requestedConfiguration() {
  VideoEncoderConfiguration copy;
  runOnMajor([this, &copy] {
    copy = requested_;
    return 0;
  });
  return copy;
}

void installYuvVideoTrackMaker() {
  ServiceTrackMakers makers = serviceTrackMakers();
  if (makers.yuvVideoTrack) return;
  makers.yuvVideoTrack = [](const qovix_refptr<IVideoFrameSender>& sender) {
    return qovix_refptr<ILocalVideoTrack>(LocalVideoTrackYuvImpl::create(sender));
  };
  setServiceTrackMakers(std::move(makers));
}

}  // namespace rtc
}  // namespace qovix
