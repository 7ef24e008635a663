#include "sek_sdk/src/main/core/video/video_local_track_encoded_image.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/video/video_node_base.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace rtc {
namespace {

constexpr const char* kImageTrackName = "LocalVideoTrackImageImpl";
constexpr int32_t kDefaultTargetKbps = 6500;

commons::Mutex g_maker_mutex;
EncodedImageNodeMaker g_maker GUARDED_BY(g_maker_mutex);

std::shared_ptr<ILocalVideoEncoderNode> makeImageNode(
    const std::shared_ptr<commons::BaseWorker>& worker,
    const qovix_refptr<IVideoEncodedImageSender>& source, bool direct) {
  EncodedImageNodeMaker maker;
  {
    commons::MutexLock lock(&g_maker_mutex);
    maker = g_maker;
  }
  return maker ? maker(worker, source, direct) : nullptr;
}

std::shared_ptr<commons::BaseWorker> encodedWorker() {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context == nullptr || context->threadPool == nullptr) return nullptr;
  return context->threadPool->getOrCreateWorker(LocalVideoTrackEncodedImageImpl::kWorkerName, 0);
}

int runOnMajor(const std::function<int()>& task) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return task();
  commons::SyncCallResult result = worker->syncCall(QOVIX_FROM_HERE, task);
  return result.ran() ? result.value : -1;
}

}  // namespace

void setEncodedImageNodeMaker(EncodedImageNodeMaker maker) {
  commons::MutexLock lock(&g_maker_mutex);
  g_maker = std::move(maker);
}

VideoEncoderConfiguration encodedImageConfiguration(const SenderOptions& options) {
  const int32_t kbps = options.targetBitrate < 1 ? kDefaultTargetKbps : options.targetBitrate;
  int64_t bitrate = static_cast<int64_t>(kbps) * 1000;
  if (bitrate > std::numeric_limits<int32_t>::max()) {
    commons::log(commons::kLogError,
                 "%s: target bitrate %d kbps is out of range, %d bps is used instead",
                 kImageTrackName, kbps, std::numeric_limits<int32_t>::max());
    bitrate = std::numeric_limits<int32_t>::max();
  }
  VideoEncoderConfiguration config;
  config.codecType = options.codec;
  config.dimensions = VideoDimensions{640, 360};
  config.frameRate = 15;
  config.bitrate = static_cast<int32_t>(bitrate);
  config.minBitrate = static_cast<int32_t>(bitrate >> 2);
  config.orientationMode = 0;
  config.degradationPreference = 0;
  config.mirrorMode = 2;
  return config;
}

namespace {

// Never yields a frame: the images bypass the chain.
class EmptyFrameNode : public VideoNodeFrame {
 public:
  EmptyFrameNode() : VideoNodeFrame("VideoNodeEmptyFrame", nullptr, nullptr) {}
  ~EmptyFrameNode() override { beginDestruction(); }

 protected:
  bool doStart() override { return true; }
  bool doStop() override { return true; }
};

}  // namespace

// Gives the chain a source, so that the base sees one.
class LocalVideoTrackEncodedImageImpl::EmptySource : public ILocalVideoSource {
 public:
  EmptySource() : node_(std::make_shared<EmptyFrameNode>()) {}
  int startSource() override { return 0; }
  int stopSource() override { return 0; }
  webrtc::VideoFrameSource* outputNode() override { return node_.get(); }

 private:
  std::shared_ptr<EmptyFrameNode> node_;
};

::rtc::scoped_refptr<LocalVideoTrackEncodedImageImpl> LocalVideoTrackEncodedImageImpl::create(
    const qovix_refptr<IVideoEncodedImageSender>& source, const SenderOptions& options) {
  return ::rtc::scoped_refptr<LocalVideoTrackEncodedImageImpl>(
      new ::rtc::RefCountedObject<LocalVideoTrackEncodedImageImpl>(source, options, false));
}

::rtc::scoped_refptr<LocalVideoTrackDirectEncodedImageImpl>
LocalVideoTrackDirectEncodedImageImpl::create(const qovix_refptr<IVideoEncodedImageSender>& source,
                                              const SenderOptions& options) {
  return ::rtc::scoped_refptr<LocalVideoTrackDirectEncodedImageImpl>(
      new ::rtc::RefCountedObject<LocalVideoTrackDirectEncodedImageImpl>(source, options));
}

LocalVideoTrackEncodedImageImpl::LocalVideoTrackEncodedImageImpl(
    const qovix_refptr<IVideoEncodedImageSender>& source, const SenderOptions& options, bool direct)
    : LocalVideoTrackImpl(direct ? nullptr : encodedWorker(), nullptr),
      direct_(direct),
      image_source_(source),
      options_(options),
      empty_source_(std::make_unique<EmptySource>()) {
  if (!direct_) {
    commons::log(commons::kLogInfo, "%s: id %d is created ", kImageTrackName, trackId());
  }
}

LocalVideoTrackEncodedImageImpl::~LocalVideoTrackEncodedImageImpl() {
  // The chain lets go of the empty source while it still exists; the base
  // has nothing of ours left to stop.
  setEnabled(false);
  runOnMajor([this] {
    setSource(nullptr);
    image_node_.reset();
    return 0;
  });
}

int LocalVideoTrackEncodedImageImpl::prepareNodeChain() {
  setSource(empty_source_.get());
  // Once the congestion-controlled node has moved into the encoder's place
  // a second preparation makes no stray node beside it.
  if (!image_node_ && !encoderNode()) {
    image_node_ = makeImageNode(controlWorker(), image_source_, direct_);
  }
  if (!image_node_) {
    commons::log(commons::kLogError, "%s: no node takes the encoded images", kImageTrackName);
  }
  return LocalVideoTrackImpl::prepareNodeChain();
}

void LocalVideoTrackEncodedImageImpl::setupEncodedImagePipeline() {
  runOnMajor([this] {
    const VideoEncoderConfiguration config = encodedImageConfiguration(options_);
    const std::shared_ptr<ILocalVideoEncoderNode> node = image_node_ ? image_node_ : encoderNode();
    if (node) node->setEncoderConfiguration(config);
    // The congestion-controlled node lives in the encoder's place only; the
    // direct track keeps its sender node too.
    if (image_node_ && direct_) {
      setEncoderNode(image_node_);
    } else if (image_node_) {
      setEncoderNode(std::move(image_node_));
      image_node_ = nullptr;
    }
    storeConfiguration(config);
    return 0;
  });
}

bool LocalVideoTrackEncodedImageImpl::addVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                                                     VIDEO_MODULE_POSITION position) {
  QOVIX_API_TRACE(this, "filter:%p", static_cast<void*>(filter.get()));
  (void)position;
  return false;
}

bool LocalVideoTrackEncodedImageImpl::addRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                                                  VIDEO_MODULE_POSITION position) {
  QOVIX_API_TRACE(this, "videoRenderer:%p", static_cast<void*>(sink.get()));
  (void)position;
  return false;
}

int LocalVideoTrackEncodedImageImpl::enableSimulcastStream(bool enabled,
                                                           const SimulcastStreamConfig& config) {
  QOVIX_API_TRACE(this, "enabled:%d, config:(dimensions:(width:%d, height:%d), bitrate:%d)",
                  enabled ? 1 : 0, config.dimensions.width, config.dimensions.height,
                  config.bitrate);
  return errorResult(kErrFailed);
}

bool LocalVideoTrackDirectEncodedImageImpl::addVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                                                           VIDEO_MODULE_POSITION position) {
  QOVIX_API_TRACE(this, "filter:%p", static_cast<void*>(filter.get()));
  (void)position;
  return false;
}

bool LocalVideoTrackDirectEncodedImageImpl::addRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                                                        VIDEO_MODULE_POSITION position) {
  QOVIX_API_TRACE(this, "videoRenderer:%p", static_cast<void*>(sink.get()));
  (void)position;
  return false;
}

int LocalVideoTrackDirectEncodedImageImpl::enableSimulcastStream(
    bool enabled, const SimulcastStreamConfig& config) {
  QOVIX_API_TRACE(this, "enabled:%d, config:(dimensions:(width:%d, height:%d), bitrate:%d)",
                  enabled ? 1 : 0, config.dimensions.width, config.dimensions.height,
                  config.bitrate);
  return errorResult(kErrFailed);
}

::rtc::scoped_refptr<LocalVideoTrackPacketImpl> LocalVideoTrackPacketImpl::create(
    const qovix_refptr<IMediaPacketSender>& sender) {
  return ::rtc::scoped_refptr<LocalVideoTrackPacketImpl>(
      new ::rtc::RefCountedObject<LocalVideoTrackPacketImpl>(sender));
}

LocalVideoTrackPacketImpl::LocalVideoTrackPacketImpl(
    const qovix_refptr<IMediaPacketSender>& sender) {
  runOnMajor([this, &sender] {
    // No worker: packets are built on the application's sending thread.
    if (sender) node_ = std::make_shared<VideoNodeMediaPacketSender>(nullptr, sender);
    if (!node_) {
      commons::log(commons::kLogFatal, "%s: failed: create media packet source failed", kTag);
    }
    return 0;
  });
}

LocalVideoTrackPacketImpl::~LocalVideoTrackPacketImpl() {
  runOnMajor([this] {
    if (node_) node_->setTransport(nullptr);
    node_.reset();
    return 0;
  });
}

bool LocalVideoTrackPacketImpl::attach(VideoPacketTransport* network) {
  runOnMajor([&] {
    if (node_ && network != nullptr) node_->setTransport(network);
    return 0;
  });
  return true;
}

bool LocalVideoTrackPacketImpl::detach() {
  runOnMajor([&] {
    if (node_) node_->setTransport(nullptr);
    return 0;
  });
  return true;
}

uint32_t LocalVideoTrackPacketImpl::ssrc() const { return node_ ? node_->ssrc() : 0; }

void installEncodedVideoTrackMakers() {
  ServiceTrackMakers makers = serviceTrackMakers();
  // Makers someone installed before stay.
  if (!makers.encodedImageVideoTrack) {
    makers.encodedImageVideoTrack = [](const qovix_refptr<IVideoEncodedImageSender>& sender,
                                       const SenderOptions& options) {
      return qovix_refptr<ILocalVideoTrack>(
          LocalVideoTrackEncodedImageImpl::create(sender, options));
    };
  }
  if (!makers.directEncodedImageVideoTrack) {
    makers.directEncodedImageVideoTrack = [](const qovix_refptr<IVideoEncodedImageSender>& sender,
                                             const SenderOptions& options) {
      return qovix_refptr<ILocalVideoTrack>(
          LocalVideoTrackDirectEncodedImageImpl::create(sender, options));
    };
  }
  if (!makers.packetVideoTrack) {
    makers.packetVideoTrack = [](const qovix_refptr<IMediaPacketSender>& sender) {
      return qovix_refptr<ILocalVideoTrack>(LocalVideoTrackPacketImpl::create(sender));
    };
  }
  setServiceTrackMakers(std::move(makers));
}

}  // namespace rtc
}  // namespace qovix
