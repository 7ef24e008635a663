#include "sek_sdk/src/main/core/video/video_local_track_camera.h"

#include <utility>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/facilities/tools/video_parameters.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace rtc {
namespace {

constexpr const char* kTag = "[LVC]";

commons::Mutex g_encoder_maker_mutex;
VideoEncoderNodeMaker g_encoder_maker GUARDED_BY(g_encoder_maker_mutex);

VideoEncoderNodeMaker encoderNodeMaker() {
  commons::MutexLock lock(&g_encoder_maker_mutex);
  return g_encoder_maker;
}

std::shared_ptr<commons::BaseWorker> pooledWorker(const char* name, uint8_t persistent) {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context == nullptr || !context->threadPool) return nullptr;
  return context->threadPool->getOrCreateWorker(name, persistent);
}

}  // namespace

VideoEncoderNodeMaker videoEncoderNodeMaker() { return encoderNodeMaker(); }

void setVideoEncoderNodeMaker(VideoEncoderNodeMaker maker) {
  commons::MutexLock lock(&g_encoder_maker_mutex);
  g_encoder_maker = std::move(maker);
}

class LocalVideoTrackCameraImpl::CameraSource : public ILocalVideoSource {
 public:
  explicit CameraSource(VideoModuleSourceCamera* camera) : camera_(camera) {}
  int startSource() override {
    camera_->start();
    return 0;
  }
  int stopSource() override {
    camera_->stop();
    return 0;
  }
  webrtc::VideoFrameSource* outputNode() override { return camera_->frameSource(); }

 private:
  VideoModuleSourceCamera* camera_;
};

// Deliveries run on the major worker, where the back pointer is cleared.
class LocalVideoTrackCameraImpl::CaptureStateHandler
    : public commons::EventHandler<CaptureStateEvent> {
 public:
  explicit CaptureStateHandler(LocalVideoTrackCameraImpl* track) : track_(track) {}
  void onEvent(const CaptureStateEvent& event) override {
    if (track_ != nullptr) track_->onCaptureState(event);
  }
  void clear() { track_ = nullptr; }

 private:
  LocalVideoTrackCameraImpl* track_;
};

class LocalVideoTrackCameraImpl::SizeHandler : public commons::EventHandler<FrameReportEvent> {
 public:
  explicit SizeHandler(LocalVideoTrackCameraImpl* track) : track_(track) {}
  void onEvent(const FrameReportEvent& report) override {
    if (track_ != nullptr) track_->onSizeReport(report);
  }
  void clear() { track_ = nullptr; }

 private:
  LocalVideoTrackCameraImpl* track_;
};

::rtc::scoped_refptr<LocalVideoTrackCameraImpl> LocalVideoTrackCameraImpl::create(
    const qovix_refptr<ICameraCapturer>& capturer) {
  if (!capturer) {
    commons::log(commons::kLogError, "%s: no camera capturer, no camera track", kTag);
    return nullptr;
  }
  return ::rtc::scoped_refptr<LocalVideoTrackCameraImpl>(
      new ::rtc::RefCountedObject<LocalVideoTrackCameraImpl>(capturer));
}

LocalVideoTrackCameraImpl::LocalVideoTrackCameraImpl(qovix_refptr<ICameraCapturer> capturer)
    : LocalVideoTrackImpl(pooledWorker(kControlWorkerName, 1), pooledWorker(kDataWorkerName, 0)),
      capturer_(std::move(capturer)),
      camera_(dynamic_cast<VideoModuleSourceCamera*>(capturer_.get())) {
  commons::log(commons::kLogInfo, "%s: id %d is created ", kTag, trackId());
  if (camera_ != nullptr) {
    const VideoEncoderConfiguration config = configuration();
    camera_->setCaptureFormat(
        {config.dimensions.width, config.dimensions.height, config.frameRate});
    source_ = std::make_unique<CameraSource>(camera_);
  }
  state_handler_ = std::make_shared<CaptureStateHandler>(this);
  size_handler_ = std::make_shared<SizeHandler>(this);
  if (std::shared_ptr<commons::EventBus> bus = commons::processEventBus()) {
    bus->subscribe(commons::kEventCaptureState, state_handler_, commons::majorWorker());
    bus->subscribe(commons::kEventFrameReport, size_handler_, commons::majorWorker());
  }
}

LocalVideoTrackCameraImpl::~LocalVideoTrackCameraImpl() {
  runOnMajor([this] {
    state_handler_->clear();
    size_handler_->clear();
    return 0;
  });
  state_handler_.reset();
  size_handler_.reset();
  setEnabled(false);
  setSource(nullptr);
}

int LocalVideoTrackCameraImpl::prepareNodeChain() {
  return runOnMajor([this] {
    if (camera_ != nullptr && dataWorker()) camera_->setDataWorker(dataWorker());
    setSource(source_.get());
    if (VideoEncoderNodeMaker maker = encoderNodeMaker()) {
      setEncoderNode(maker(controlWorker(), 0, true));
    }
    return LocalVideoTrackImpl::prepareNodeChain();
  });
}

int LocalVideoTrackCameraImpl::setVideoEncoderConfiguration(
    const VideoEncoderConfiguration& config) {
  VideoEncoderConfiguration copy = config;
  util::validateVideoParameters(copy.dimensions.width, copy.dimensions.height, copy.frameRate,
                                copy.bitrate, false, copy.orientationMode);
  const int result = LocalVideoTrackImpl::setVideoEncoderConfiguration(copy);
  if (result != 0) return result;
  if (!capturer_) return errorResult(kErrInvalidState);
  if (camera_ != nullptr) {
    camera_->setCaptureFormat({copy.dimensions.width, copy.dimensions.height, copy.frameRate});
  }
  return 0;
}

void LocalVideoTrackCameraImpl::onCaptureState(const CaptureStateEvent& event) {
  if (event.kind == kCaptureKindFailure) {
    recordState(kLocalVideoStateFailed, event.code, 0);
  } else if (event.kind == kCaptureKindDeviceChange) {
    if (camera_ != nullptr && camera_->shouldDisableTrack()) setEnabled(false);
  }
}

void LocalVideoTrackCameraImpl::onSizeReport(const FrameReportEvent& report) {
  if (report.kind != kFrameReportCapture) return;
  const auto time = static_cast<int32_t>(static_cast<uint64_t>(report.timeMs) & 0xffffffffu);
  for (const auto& observer : liveObservers()) {
    observer->onSourceVideoSizeChanged(0, report.width, report.height, report.rotation, time);
  }
}

void installCameraVideoTrackMaker() {
  ServiceTrackMakers makers = serviceTrackMakers();
  makers.cameraVideoTrack = [](const qovix_refptr<ICameraCapturer>& capturer) {
    return qovix_refptr<ILocalVideoTrack>(LocalVideoTrackCameraImpl::create(capturer));
  };
  setServiceTrackMakers(std::move(makers));
}

void installCameraCapturerMaker(const std::shared_ptr<ICaptureModuleMaker>& modules) {
  MediaNodeMakers makers = mediaNodeMakers();
  makers.cameraCapturer = [modules](const std::shared_ptr<commons::BaseWorker>& worker) {
    return qovix_refptr<ICameraCapturer>(VideoModuleSourceCamera::create(worker, modules));
  };
  setMediaNodeMakers(std::move(makers));
}

}  // namespace rtc
}  // namespace qovix
