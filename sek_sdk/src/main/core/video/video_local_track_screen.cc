#include "sek_sdk/src/main/core/video/video_local_track_screen.h"

#include <cmath>
#include <limits>
#include <utility>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/facilities/tools/video_parameters.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/main/core/video/video_node_source.h"
#include "sek_sdk/src/main/core/video/video_screen_source.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

constexpr const char* kTag = "LocalVideoTrackScreenImpl";
constexpr int32_t kScreenContent = 1;

VideoEncoderConfiguration initialConfiguration() {
  VideoEncoderConfiguration config;
  config.codecType = 2;
  config.dimensions = {640, 360};
  config.frameRate = 15;
  config.bitrate = 0;
  config.minBitrate = -1;
  config.orientationMode = 0;
  config.degradationPreference = 0;
  config.mirrorMode = 2;
  return config;
}

}  // namespace

bool fitToScreenAspect(int32_t screen_width, int32_t screen_height, int32_t* width,
                       int32_t* height) {
  if (screen_width <= 0 || screen_height <= 0 || *width <= 0 || *height <= 0) return false;
  const double ratio = static_cast<double>(screen_width) / static_cast<double>(screen_height);
  const double area = static_cast<double>(*width) * static_cast<double>(*height);
  const double new_width = std::sqrt(ratio * area);
  const double new_height = std::sqrt(area / ratio);
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  if (new_width < 1.0 || new_height < 1.0 || new_width > kMax || new_height > kMax) return false;
  *width = static_cast<int32_t>(new_width);
  *height = static_cast<int32_t>(new_height);
  return true;
}

int kbpsToBps(int32_t kbps, int32_t* bps) {
  if (kbps <= 0) {
    *bps = kbps;
    return 0;
  }
  const int64_t value = static_cast<int64_t>(kbps) * 1000;
  if (value > std::numeric_limits<int32_t>::max()) return errorResult(kErrInvalidArgument);
  *bps = static_cast<int32_t>(value);
  return 0;
}

class LocalVideoTrackScreenImpl::NodeSource : public NodeVideoSource<VideoNodeScreenSource> {
 public:
  using NodeVideoSource::NodeVideoSource;
};

qovix_refptr<LocalVideoTrackScreenImpl> LocalVideoTrackScreenImpl::create(
    const qovix_refptr<IScreenCapturer>& capturer) {
  if (!capturer) commons::log(commons::kLogError, "%s: no screen capturer", kTag);
  return qovix_refptr<LocalVideoTrackScreenImpl>(
      new ::rtc::RefCountedObject<LocalVideoTrackScreenImpl>(capturer));
}

LocalVideoTrackScreenImpl::LocalVideoTrackScreenImpl(qovix_refptr<IScreenCapturer> capturer)
    : LocalVideoTrackImpl(pooledVideoWorker(kControlWorkerName, 1),
                          pooledVideoWorker(kDataWorkerName, 0)),
      capturer_(std::move(capturer)),
      requested_(initialConfiguration()) {
  commons::log(commons::kLogInfo, "%s: id %d is created ", kTag, trackId());
}

LocalVideoTrackScreenImpl::~LocalVideoTrackScreenImpl() {
  setEnabled(false);
  setSource(nullptr);
  runOnMajor([this] {
    source_.reset();
    node_.reset();
    return 0;
  });
}

int LocalVideoTrackScreenImpl::prepareNodeChain() {
  return runOnMajor([this] {
    if (!node_) {
      node_ = std::make_shared<VideoNodeScreenSource>(controlWorker(), dataWorker(), capturer_);
      source_ = std::make_unique<NodeSource>(node_);
      setSource(source_.get());
      if (VideoEncoderNodeMaker maker = videoEncoderNodeMaker()) {
        setEncoderNode(maker(controlWorker(), kScreenContent, false));
      }
    }
    return LocalVideoTrackImpl::prepareNodeChain();
  });
}

int LocalVideoTrackScreenImpl::setVideoEncoderConfiguration(
    const VideoEncoderConfiguration& config) {
  VideoEncoderConfiguration copy = config;
  util::validateVideoParameters(copy.dimensions.width, copy.dimensions.height, copy.frameRate,
                                copy.bitrate, true, copy.orientationMode);
  return runOnMajor([this, &copy] {
    if (LocalVideoTrackImpl::setVideoEncoderConfiguration(copy) != 0) {
      commons::log(commons::kLogError, "video encoder configuration error\n");
      return errorResult(kErrFailed);
    }
    if (auto* screen = dynamic_cast<VideoScreenSource*>(capturer_.get())) {
      screen->setFrameRate(copy.frameRate);
    }
    requested_ = copy;
    return 0;
  });
}

bool LocalVideoTrackScreenImpl::handleScreenCaptureCommand(const ScreenCaptureCommand& command) {
  switch (command.kind) {
    case kScreenCommandPassThrough:
      // No capturer here takes pass-through payloads.
      return runOnMajor([] { return errorResult(kErrNotSupported); }) == 0;
    case kScreenCommandParameters:
      return applyCaptureParameters(command.parameters) == 0;
    case kScreenCommandContentHint:
      return runOnMajor([this, &command] {
               if (!capturer_) return errorResult(kErrFailed);
               return command.contentHint == content_hint_ ? 0 : -1;
             }) == 0;
    default:
      return false;
  }
}

bool LocalVideoTrackScreenImpl::screenCommandEntry(ScreenCommandEntry* entry) {
  if (entry == nullptr) return true;
  *entry = nullptr;
  if (!capturer_) return true;
  qovix_refptr<LocalVideoTrackScreenImpl> self(this);
  *entry = [self](const ScreenCaptureCommand& command) {
    return self->handleScreenCaptureCommand(command);
  };
  return true;
}

int LocalVideoTrackScreenImpl::applyCaptureParameters(const ScreenCaptureParameters& parameters) {
  return runOnMajor([this, &parameters] { return applyCaptureParametersOnMajor(parameters); });
}

int LocalVideoTrackScreenImpl::applyCaptureParametersOnMajor(
    const ScreenCaptureParameters& parameters) {
  if (!capturer_) return errorResult(kErrFailed);
  int32_t bitrate = 0;
  // Checked first, so a refused bitrate leaves the request as it was.
  if (kbpsToBps(parameters.bitrate, &bitrate) != 0) {
    commons::log(commons::kLogError, "%s: bitrate %d kbps is out of range", kTag,
                 parameters.bitrate);
    return errorResult(kErrInvalidArgument);
  }
  requested_.dimensions = {parameters.width, parameters.height};
  requested_.frameRate = parameters.frameRate;
  requested_.bitrate = bitrate;

  VideoDimensions screen{640, 480};
  auto* source = dynamic_cast<VideoScreenSource*>(capturer_.get());
  if (source == nullptr || source->getScreenDimensions(&screen) != 0) {
    commons::log(commons::kLogWarning, "Failed to GetScreenDimensions, skip adjusting dimension");
  } else {
    fitToScreenAspect(screen.width, screen.height, &requested_.dimensions.width,
                      &requested_.dimensions.height);
  }
  if (requested_.minBitrate <= 0) requested_.minBitrate = requested_.bitrate >> 2;
  if (setVideoEncoderConfiguration(requested_) != 0) return errorResult(kErrFailed);
  if (source != nullptr) source->setFrameRate(parameters.frameRate);
  return 0;
}

VideoEncoderConfiguration LocalVideoTrackScreenImpl::requestedConfiguration() {
  VideoEncoderConfiguration copy;
  runOnMajor([this, &copy] {
    copy = requested_;
    return 0;
  });
  return copy;
}

int32_t LocalVideoTrackScreenImpl::contentHint() {
  int32_t hint = 0;
  runOnMajor([this, &hint] {
    hint = content_hint_;
    return 0;
  });
  return hint;
}

void installScreenVideoTrackMaker() {
  ServiceTrackMakers makers = serviceTrackMakers();
  makers.screenVideoTrack = [](const qovix_refptr<IScreenCapturer>& capturer) {
    return qovix_refptr<ILocalVideoTrack>(LocalVideoTrackScreenImpl::create(capturer));
  };
  setServiceTrackMakers(std::move(makers));
}

}  // namespace rtc
}  // namespace qovix
