#include "sek_sdk/src/main/core/video/video_screen_source.h"

#include <utility>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

constexpr const char* kTag = "[LSS]";

commons::Mutex g_maker_mutex;
ScreenModuleMaker g_maker GUARDED_BY(g_maker_mutex);

ScreenModuleMaker screenModuleMaker() {
  commons::MutexLock lock(&g_maker_mutex);
  return g_maker;
}

}  // namespace

void setScreenModuleMaker(ScreenModuleMaker maker) {
  commons::MutexLock lock(&g_maker_mutex);
  g_maker = std::move(maker);
}

bool screenModuleMakerInstalled() { return static_cast<bool>(screenModuleMaker()); }

::rtc::scoped_refptr<VideoScreenSource> VideoScreenSource::create(
    std::shared_ptr<commons::BaseWorker> worker) {
  return ::rtc::scoped_refptr<VideoScreenSource>(
      new ::rtc::RefCountedObject<VideoScreenSource>(std::move(worker)));
}

VideoScreenSource::VideoScreenSource(std::shared_ptr<commons::BaseWorker> worker)
    : worker_(std::move(worker)) {}

VideoScreenSource::~VideoScreenSource() {
  runOnWorker([this] {
    if (module_) {
      module_->StopCapture();
      module_ = nullptr;
    }
    return 0;
  });
  // Without a worker the task could not run: the module still goes.
  module_ = nullptr;
}

int VideoScreenSource::runOnWorker(const std::function<int()>& task) {
  if (!worker_) return task();
  return worker_->syncCall(QOVIX_FROM_HERE, task).valueOr(-1);
}

int VideoScreenSource::initWithMediaProjectionPermissionResultData(
    void* data, const VideoDimensions& dimensions) {
  if (data == nullptr) return errorResult(kErrInvalidArgument);
  {
    commons::MutexLock lock(&mutex_);
    capability_.width = dimensions.width;
    capability_.height = dimensions.height;
  }
  return runOnWorker([this, data] {
    ScreenModuleMaker maker = screenModuleMaker();
    module_ = maker ? maker(data) : nullptr;
    if (!module_) {
      commons::log(commons::kLogFatal, "%s: Can not create screen capturer", kTag);
      return errorResult(kErrFailed);
    }
    return 0;
  });
}

int VideoScreenSource::setupCapture(void* permission_data,
                                    const ScreenCaptureParameters& parameters) {
  return initWithMediaProjectionPermissionResultData(permission_data,
                                                     {parameters.width, parameters.height});
}

void VideoScreenSource::setFrameOutput(const std::shared_ptr<webrtc::VideoFrameSink>& sink) {
  commons::MutexLock lock(&mutex_);
  sink_ = sink;
}

int VideoScreenSource::startCapture() {
  std::shared_ptr<webrtc::VideoFrameSink> sink;
  webrtc::CaptureCapability capability;
  {
    commons::MutexLock lock(&mutex_);
    sink = sink_.lock();
    capability = capability_;
  }
  return runOnWorker([this, &sink, &capability] {
    if (!module_) {
      commons::log(commons::kLogFatal, "%s: Screen capturer not initialized", kTag);
      return errorResult(kErrFailed);
    }
    if (sink) module_->RegisterFrameSink(sink);
    module_->StartCapture(capability);
    return 0;
  });
}

int VideoScreenSource::stopCapture() {
  return runOnWorker([this] {
    if (!module_) {
      commons::log(commons::kLogFatal, "%s: Screen capturer not initialized", kTag);
    } else {
      module_->StopCapture();
    }
    return 0;
  });
}

int VideoScreenSource::getScreenDimensions(VideoDimensions* /*dimensions*/) {
  return errorResult(kErrNotSupported);
}

webrtc::CaptureCapability VideoScreenSource::captureCapability() const {
  commons::MutexLock lock(&mutex_);
  return capability_;
}

void installScreenCapturerMaker() {
  MediaNodeMakers makers = mediaNodeMakers();
  makers.screenCapturer = [](const std::shared_ptr<commons::BaseWorker>& worker) {
    return qovix_refptr<IScreenCapturer>(VideoScreenSource::create(worker));
  };
  setMediaNodeMakers(std::move(makers));
}

}  // namespace rtc
}  // namespace qovix
