#include "sek_sdk/src/main/core/video/video_source_camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/video/video_module.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

constexpr const char* kTag = "[VMSC]";
constexpr uint32_t kMaxFrameTimes = 60;
constexpr uint32_t kMaxDeviations = 5;
constexpr int64_t kSampleGapMs = 1000;
constexpr int64_t kFpsWindowMs = 2000;

template <typename Payload>
void postEvent(int32_t id, const Payload& payload) {
  if (std::shared_ptr<commons::EventBus> bus = commons::processEventBus()) bus->post(id, payload);
}

}  // namespace

void updateCaptureStats(CameraCaptureStats* stats, int32_t width, int32_t height,
                        int32_t buffer_type, int64_t now_ms, int32_t target_fps) {
  stats->width = width;
  stats->height = height;
  stats->bufferType = buffer_type;
  stats->frames += 1;
  if (stats->timestampCount < kMaxFrameTimes) {
    // A frame long after its predecessor says nothing about jitter.
    if (now_ms - stats->previousFrameTime <= kSampleGapMs) {
      stats->frameTimes[stats->timestampCount] = now_ms;
      stats->timestampCount += 1;
    }
  } else {
    for (uint32_t i = 0; i + 1 < kMaxFrameTimes; ++i) {
      stats->intervals[i] = stats->frameTimes[i + 1] - stats->frameTimes[i];
      stats->intervalSum += stats->intervals[i];
    }
    const int64_t count = kMaxFrameTimes - 1;
    const int64_t mean = stats->intervalSum / count;
    double variance = 0;
    for (uint32_t i = 0; i + 1 < kMaxFrameTimes; ++i) {
      const double d = static_cast<double>(stats->intervals[i] - mean);
      variance += d * d;
    }
    variance /= static_cast<double>(count);
    if (stats->intervalSum > count - 1 && mean != 0) {
      stats->intervalJitterPercent =
          static_cast<int32_t>(std::sqrt(variance) / static_cast<double>(mean) * 100.0);
    }
    stats->timestampCount = 0;
    stats->intervalSum = 0;
  }
  stats->previousFrameTime = now_ms;

  stats->windowFrames += 1;
  if (now_ms - stats->windowStart < kFpsWindowMs) return;
  stats->measuredFps = stats->windowFrames / 2;
  const auto deviation = static_cast<int32_t>(stats->measuredFps) - target_fps;
  if (stats->deviationCount < kMaxDeviations) {
    stats->deviations[stats->deviationCount] = deviation;
    stats->deviationCount += 1;
  } else {
    float squares = 0;
    for (uint32_t i = 0; i + 1 < kMaxDeviations; ++i) {
      squares +=
          static_cast<float>(stats->deviations[i]) * static_cast<float>(stats->deviations[i]);
    }
    squares /= static_cast<float>(stats->deviationCount - 1);
    if (target_fps != 0) {
      stats->fpsDeviationPercent =
          static_cast<int32_t>(std::sqrt(squares) / static_cast<float>(target_fps) * 100.0f);
    }
    stats->deviationCount = 1;
    stats->deviations[0] = deviation;
  }
  stats->targetFps = target_fps;
  stats->windowFrames = 0;
  stats->windowStart = now_ms;
}

// The camera observers, shared with the event handlers so that a handler
// outliving the node never reaches freed memory.
struct VideoModuleSourceCamera::Observers {
  commons::Mutex mutex;
  std::map<ICameraCaptureObserver*, int> counts GUARDED_BY(mutex);

  std::vector<ICameraCaptureObserver*> snapshot() {
    commons::MutexLock lock(&mutex);
    std::vector<ICameraCaptureObserver*> copy;
    for (const auto& entry : counts) copy.push_back(entry.first);
    return copy;
  }
};

// The node's video module: its state machine runs the node's start and stop
// bodies and its tasks on the device worker. The node detaches itself first
// in its destructor and then waits for the device worker, so a body or task
// that found the node finishes before the node goes; later ones find none.
// Thread: commands from any thread, bodies and tasks on the device worker.
class VideoModuleSourceCamera::CameraModule : public VideoModule {
 public:
  CameraModule(std::shared_ptr<commons::BaseWorker> device_worker, VideoModuleSourceCamera* node)
      : VideoModule("CameraSource", std::move(device_worker), nullptr, nullptr), node_(node) {}

  void start() { postStart(); }
  void stop() { postStop(); }
  void detach() {
    commons::MutexLock lock(&mutex_);
    node_ = nullptr;
  }
  VideoModuleSourceCamera* node() {
    commons::MutexLock lock(&mutex_);
    return node_;
  }

 protected:
  bool doStart() override {
    VideoModuleSourceCamera* camera = node();
    return camera != nullptr && camera->startOnDevice();
  }
  bool doStop() override {
    VideoModuleSourceCamera* camera = node();
    return camera != nullptr && camera->stopOnDevice();
  }

 private:
  commons::Mutex mutex_;
  VideoModuleSourceCamera* node_ GUARDED_BY(mutex_);
};

// On the device worker.
class VideoModuleSourceCamera::FocusHandler : public commons::EventHandler<CameraFocusAreaEvent> {
 public:
  explicit FocusHandler(std::shared_ptr<Observers> observers) : observers_(std::move(observers)) {}
  void onEvent(const CameraFocusAreaEvent& area) override {
    for (ICameraCaptureObserver* observer : observers_->snapshot()) {
      observer->onCameraFocusAreaChanged(area.imageWidth, area.imageHeight, area.x, area.y);
    }
  }

 private:
  std::shared_ptr<Observers> observers_;
};

// On the device worker.
class VideoModuleSourceCamera::FaceHandler : public commons::EventHandler<FacesEvent> {
 public:
  explicit FaceHandler(std::shared_ptr<Observers> observers) : observers_(std::move(observers)) {}
  void onEvent(const FacesEvent& faces) override {
    const auto count =
        static_cast<int32_t>(std::min(faces.rectangles.size(), faces.distances.size()));
    for (ICameraCaptureObserver* observer : observers_->snapshot()) {
      observer->onFacePositionChanged(faces.imageWidth, faces.imageHeight, faces.rectangles,
                                      faces.distances, count);
    }
  }

 private:
  std::shared_ptr<Observers> observers_;
};

::rtc::scoped_refptr<VideoModuleSourceCamera> VideoModuleSourceCamera::create(
    std::shared_ptr<commons::BaseWorker> device_worker,
    std::shared_ptr<ICaptureModuleMaker> modules) {
  if (!device_worker || !modules) return nullptr;
  return ::rtc::scoped_refptr<VideoModuleSourceCamera>(
      new ::rtc::RefCountedObject<VideoModuleSourceCamera>(std::move(device_worker),
                                                           std::move(modules)));
}

VideoModuleSourceCamera::VideoModuleSourceCamera(std::shared_ptr<commons::BaseWorker> device_worker,
                                                 std::shared_ptr<ICaptureModuleMaker> modules)
    : device_worker_(std::move(device_worker)),
      modules_(std::move(modules)),
      observers_(std::make_shared<Observers>()) {
  module_ = std::make_shared<CameraModule>(device_worker_, this);
  pipe_ = VideoDataPipe::create(
      "CameraSource", 0,
      [this](uint32_t, const webrtc::VideoFrame& in, webrtc::VideoFrame& out, bool) {
        processFrame(in, out);
      },
      nullptr);
  focus_handler_ = std::make_shared<FocusHandler>(observers_);
  face_handler_ = std::make_shared<FaceHandler>(observers_);
  if (std::shared_ptr<commons::EventBus> bus = commons::processEventBus()) {
    bus->subscribe(commons::kEventCameraFocusArea, focus_handler_, device_worker_);
    bus->subscribe(commons::kEventFaces, face_handler_, device_worker_);
  }
}

CameraStatsRecord readCameraSourceStats(CameraSourceStats* source) {
  const CameraCaptureStats s = source->captureStats();
  CameraStatsRecord record;
  record.capturedFrames = s.frames;
  record.droppedFrames = s.droppedFrames;
  record.width = s.width;
  record.height = s.height;
  record.frameRate = static_cast<int32_t>(s.measuredFps);
  record.frameType = s.bufferType;
  record.targetCaptureFps = s.targetFps;
  record.coefVariation = s.fpsDeviationPercent;
  record.coefUniformity = s.intervalJitterPercent;
  record.realCaptureFps = static_cast<int32_t>(s.measuredFps);
  return record;
}

VideoModuleSourceCamera::~VideoModuleSourceCamera() {
  // Commands still queued in the module find no node from here on; one
  // under way (a start may join the collector) ends first.
  module_->detach();
  device_worker_->syncCall(QOVIX_FROM_HERE, [] { return 0; });
  // Leave the collector before anything it may be reading goes.
  leaveCollector();
  // Released while capturing: close the camera here, so that no capture
  // thread or pipe task can reach the node afterwards.
  focus_handler_.reset();
  face_handler_.reset();
  device_worker_->syncCall(QOVIX_FROM_HERE, [this] {
    if (started_.load()) stopOnDevice();
    return 0;
  });
  if (capture_module_) {
    capture_module_->DeregisterFrameSink(pipe_.get());
    capture_module_ = nullptr;
  }
  std::shared_ptr<commons::BaseWorker> data_worker;
  {
    commons::MutexLock lock(&mutex_);
    data_worker = data_worker_;
  }
  if (data_worker) data_worker->syncCall(QOVIX_FROM_HERE, [] { return 0; });
}

int VideoModuleSourceCamera::setCameraSource(int source) {
  QOVIX_API_TRACE(this, "source:%d", source);
  requested_source_.store(source);
  return 0;
}

int VideoModuleSourceCamera::switchCamera() {
  QOVIX_API_TRACE(this, nullptr);
  module_->stop();
  requested_source_.store(requested_source_.load() == kFront ? kBack : kFront);
  // Queued behind a start still running, a stop and a start would cancel
  // each other out and the camera would not switch: the fence keeps both.
  module_->fence();
  module_->start();
  return 0;
}

void VideoModuleSourceCamera::restart() {
  module_->fence();
  module_->stop();
  module_->fence();
  module_->start();
}

int VideoModuleSourceCamera::registerCameraObserver(ICameraCaptureObserver* observer) {
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  commons::MutexLock lock(&observers_->mutex);
  observers_->counts[observer] += 1;
  return 0;
}

int VideoModuleSourceCamera::unregisterCameraObserver(ICameraCaptureObserver* observer) {
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  commons::MutexLock lock(&observers_->mutex);
  auto it = observers_->counts.find(observer);
  if (it != observers_->counts.end() && --it->second <= 0) observers_->counts.erase(it);
  return 0;
}

void VideoModuleSourceCamera::runDeviceTask(std::function<void(webrtc::VideoCaptureModule*)> task) {
  CameraModule* module = module_.get();
  // The module keeps itself alive for its task.
  module_->performCustomizedTask(
      [module, task = std::move(task)](void*) {
        VideoModuleSourceCamera* camera = module->node();
        if (camera == nullptr || !camera->capture_module_) return false;
        task(camera->capture_module_.get());
        return true;
      },
      commons::StateMachine::kStarted);
}

int VideoModuleSourceCamera::setZoom(float zoom) {
  runDeviceTask([zoom](webrtc::VideoCaptureModule* m) { m->setZoom(zoom); });
  return 0;
}

int VideoModuleSourceCamera::setFocus(float x, float y) {
  runDeviceTask([x, y](webrtc::VideoCaptureModule* m) { m->setFocus(x, y); });
  return 0;
}

int VideoModuleSourceCamera::setAutoFaceFocus(bool enable) {
  runDeviceTask([enable](webrtc::VideoCaptureModule* m) { m->setAutoFaceFocus(enable); });
  return 0;
}

int VideoModuleSourceCamera::setFaceDetection(bool enable) {
  runDeviceTask([enable](webrtc::VideoCaptureModule* m) { m->setFaceDetection(enable); });
  return 0;
}

void VideoModuleSourceCamera::setCaptureFormat(const VideoFormat& format) {
  CameraModule* module = module_.get();
  module_->performCustomizedTask(
      [module, format](void*) {
        VideoModuleSourceCamera* self = module->node();
        if (self == nullptr) return false;
        QOVIX_API_TRACE(self, "capture_format:(width:%d, height:%d, fps:%d)", format.width,
                        format.height, format.fps);
        {
          commons::MutexLock lock(&self->mutex_);
          self->capture_format_ = format;
        }
        if (!self->format_recorded_) {
          self->last_set_format_ = format;
          self->format_recorded_ = true;
          return true;
        }
        const VideoFormat last = self->last_set_format_;
        self->last_set_format_ = format;
        const bool larger =
            format.width > last.width || format.height > last.height || format.fps > last.fps;
        if (larger && module->currentState() == commons::StateMachine::kStarted) {
          // Reopen the camera so that the larger format is captured.
          self->restart();
        }
        return true;
      },
      VideoModule::kAnyState);
}

VideoFormat VideoModuleSourceCamera::getCaptureFormat() {
  commons::MutexLock lock(&mutex_);
  return capture_format_;
}

std::string VideoModuleSourceCamera::deviceId() {
  commons::MutexLock lock(&mutex_);
  return device_id_;
}

void VideoModuleSourceCamera::setDataWorker(std::shared_ptr<commons::BaseWorker> worker) {
  commons::MutexLock lock(&mutex_);
  data_worker_ = std::move(worker);
}

void VideoModuleSourceCamera::start() { module_->start(); }

void VideoModuleSourceCamera::stop() { module_->stop(); }

bool VideoModuleSourceCamera::started() const {
  return module_->currentState() == commons::StateMachine::kStarted;
}

bool VideoModuleSourceCamera::busy() const { return !module_->idle(); }

bool VideoModuleSourceCamera::startOnDevice() {
  std::shared_ptr<commons::BaseWorker> data_worker;
  {
    commons::MutexLock lock(&mutex_);
    data_worker = data_worker_;
  }
  if (!data_worker) return false;
  pipe_->start(data_worker, nullptr);
  if (!doStart()) {
    pipe_->stop(nullptr);
    return false;
  }
  started_.store(true);
  return true;
}

bool VideoModuleSourceCamera::stopOnDevice() {
  started_.store(false);
  pipe_->stop(nullptr);
  const bool camera_open = capture_module_ != nullptr;
  if (doStop()) return true;
  // A start that found no camera (or no data worker) opened nothing: its
  // stop succeeds, so that the camera can be opened again.
  return !camera_open;
}

std::string VideoModuleSourceCamera::findDevice(int source) {
  const char* word = source == kFront ? "front" : source == kBack ? "back" : nullptr;
  if (word == nullptr) {
    commons::log(commons::kLogError, "unknown camera source %d!\n", source);
    return std::string();
  }
  std::unique_ptr<webrtc::CaptureDeviceInfo> info = modules_->createDeviceInfo();
  if (!info) return std::string();
  const int32_t count = info->DeviceCount();
  if (count <= 0 || static_cast<uint32_t>(source) >= static_cast<uint32_t>(count)) {
    commons::log(commons::kLogError, "%d exceed range, only %d devices!\n", source, count);
    return std::string();
  }
  for (int32_t index = 0; index < count; ++index) {
    char name[256] = {0};
    char id[1024] = {0};
    if (info->DeviceName(static_cast<uint32_t>(index), name, sizeof(name), id, sizeof(id), nullptr,
                         0) != 0) {
      commons::log(commons::kLogError, "get %d device name fail!\n", index);
      continue;
    }
    id[sizeof(id) - 1] = '\0';
    if (id[0] == '\0') {
      commons::log(commons::kLogError, "%d device id is empty!\n", index);
      continue;
    }
    if (std::strstr(id, word) != nullptr) {
      commons::log(commons::kLogError, "find real %d device %s match request no %d\n", index, id,
                   source);
      return std::string(id);
    }
  }
  commons::log(commons::kLogError, "can't find any device match request %d\n", source);
  return std::string();
}

bool VideoModuleSourceCamera::doStart() {
  QOVIX_API_TRACE(this, nullptr);
  source_in_use_ = requested_source_.load();
  const std::string id = findDevice(source_in_use_);
  VideoFormat format;
  {
    commons::MutexLock lock(&mutex_);
    device_id_ = id;
    format = capture_format_;
  }
  if (id.empty()) return false;
  capture_module_ = modules_->createCaptureModule(id.c_str(), capture_option_.load());
  if (!capture_module_) return false;
  if (format.width == 0 || format.height == 0 || format.fps == 0) return false;

  webrtc::CaptureCapability request;
  request.width = format.width;
  request.height = format.height;
  request.max_fps = format.fps;
  webrtc::CaptureCapability capability = request;
  if (std::unique_ptr<webrtc::CaptureDeviceInfo> info = modules_->createDeviceInfo()) {
    webrtc::CaptureCapability match;
    if (info->FindBestMatchingCapability(id.c_str(), request, &match) >= 0) capability = match;
  }
  const int32_t fps = std::min(format.fps, capability.max_fps);
  capability.max_fps = fps;
  {
    commons::MutexLock lock(&mutex_);
    capture_format_ = VideoFormat{capability.width, capability.height, fps};
  }

  capture_module_->RegisterFrameSink(pipe_);
  const int32_t result = capture_module_->StartCapture(capability);
  if (result != 0) {
    postEvent(commons::kEventCaptureState, CaptureStateEvent{kCaptureKindFailure, result});
    return false;
  }
  commons::log(commons::kLogInfo,
               "%s: Start camera capturing with cap: width:%d, height:%d, fps:%d", kTag,
               capability.width, capability.height, capability.max_fps);
  zoom_supported_.store(capture_module_->isZoomSupported());
  max_zoom_.store(capture_module_->getMaxZoom());
  focus_supported_.store(capture_module_->isFocusSupported());
  auto_face_focus_supported_.store(capture_module_->isAutoFaceFocusSupported());
  joinCollector();
  for (ICameraCaptureObserver* observer : observers_->snapshot()) {
    observer->onCameraStarted(source_in_use_);
  }
  return true;
}

bool VideoModuleSourceCamera::doStop() {
  QOVIX_API_TRACE(this, nullptr);
  leaveCollector();
  {
    commons::MutexLock lock(&mutex_);
    stats_ = CameraCaptureStats();
  }
  if (!capture_module_) return false;
  capture_module_->DeregisterFrameSink(pipe_.get());
  const int32_t code = capture_module_->StopCapture();
  capture_module_ = nullptr;
  if (code != 0) {
    postEvent(commons::kEventCaptureState, CaptureStateEvent{kCaptureKindFailure, code});
    return false;
  }
  return true;
}

int VideoModuleSourceCamera::connectDownstream(webrtc::VideoFrameSink* sink) {
  if (sink == nullptr) return errorResult(kErrInvalidArgument);
  pipe_->AddOrUpdateSink(sink, ::rtc::VideoSinkWants());
  return 0;
}

int VideoModuleSourceCamera::disconnectDownstream(webrtc::VideoFrameSink* sink) {
  if (sink == nullptr) return errorResult(kErrInvalidArgument);
  pipe_->RemoveSink(sink);
  return 0;
}

bool VideoModuleSourceCamera::shouldDisableTrack() {
  commons::log(commons::kLogInfo, "not implemented\n");
  return false;
}

void VideoModuleSourceCamera::joinCollector() {
  std::shared_ptr<StatsCollector> collector = processStatsCollector();
  if (!collector) return;
  std::shared_ptr<StatsCollector> earlier;
  {
    commons::MutexLock lock(&mutex_);
    earlier = std::exchange(collector_, collector);
  }
  // Every start follows a stop, which left; this only guards a second join.
  if (earlier && earlier != collector) earlier->removeCameraSource(this);
  collector->addCameraSource(this);
}

void VideoModuleSourceCamera::leaveCollector() {
  std::shared_ptr<StatsCollector> collector;
  {
    commons::MutexLock lock(&mutex_);
    collector = std::exchange(collector_, nullptr);
  }
  if (collector) collector->removeCameraSource(this);
}

CameraCaptureStats VideoModuleSourceCamera::captureStats() const {
  commons::MutexLock lock(&mutex_);
  return stats_;
}

void VideoModuleSourceCamera::processFrame(const webrtc::VideoFrame& in, webrtc::VideoFrame& out) {
  const int64_t now = static_cast<int64_t>(commons::tickMs());
  const ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = in.video_frame_buffer();
  {
    commons::MutexLock lock(&mutex_);
    updateCaptureStats(&stats_, in.width(), in.height(),
                       buffer ? static_cast<int32_t>(buffer->type()) : 0, now, capture_format_.fps);
  }
  const auto rotation = static_cast<int32_t>(in.rotation());
  if (in.width() != last_width_ || in.height() != last_height_ || rotation != last_rotation_) {
    last_width_ = in.width();
    last_height_ = in.height();
    last_rotation_ = rotation;
    postEvent(commons::kEventFrameReport,
              cameraFrameReport(now, in.width(), in.height(), rotation));
  }
  out = in;
  if (!first_frame_logged_.exchange(true)) {
    commons::log(commons::kLogInfo, "Local stream(0) first rendered with resolution %d * %d",
                 in.width(), in.height());
  }
}

}  // namespace rtc
}  // namespace qovix
