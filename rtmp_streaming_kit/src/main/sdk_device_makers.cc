#include "rtmp_streaming_kit/src/main/sdk_device_makers.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "media_engine2/webrtc/modules/audio_device/audio_device_task_runner.h"
#include "media_engine2/webrtc/modules/utility/source/jvm_android.h"
#include "rtmp_streaming_kit/src/main/stream_configuration.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/cache_manager.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/platform_startup.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/sdk_exports.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/main/core/video/video_local_track.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/main/core/video/video_local_track_screen.h"
#include "sek_sdk/src/main/core/video/video_renderer.h"
#include "sek_sdk/src/main/core/video/video_screen_source.h"
#include "sek_sdk/src/main/core/video/video_source_camera.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace streaming {
namespace {

constexpr char kTag[] = "[LowLevelSdk]";

// The SDK's camera capturer as the camera wrapper drives it. The controls
// beyond the source and the observers belong to the SDK's own camera node;
// another capturer answers them as a camera without them.
class SdkCameraDevice : public rtmp::ICameraDevice {
 public:
  explicit SdkCameraDevice(qovix_refptr<rtc::ICameraCapturer> capturer)
      : capturer_(std::move(capturer)),
        camera_(dynamic_cast<rtc::VideoModuleSourceCamera*>(capturer_.get())) {}

  const qovix_refptr<rtc::ICameraCapturer>& capturer() const { return capturer_; }

  int setCameraSource(int source) override { return capturer_->setCameraSource(source); }
  int getCameraSource() override { return camera_ ? camera_->getCameraSource() : 0; }
  int switchCamera() override { return capturer_->switchCamera(); }
  bool isZoomSupported() override { return camera_ && camera_->isZoomSupported(); }
  int setZoom(float zoom) override { return camera_ ? camera_->setZoom(zoom) : -1; }
  float getMaxZoom() override { return camera_ ? camera_->getMaxZoom() : 1.0f; }
  bool isFocusSupported() override { return camera_ && camera_->isFocusSupported(); }
  int setFocus(float x, float y) override { return camera_ ? camera_->setFocus(x, y) : -1; }
  bool isAutoFaceFocusSupported() override {
    return camera_ && camera_->isAutoFaceFocusSupported();
  }
  int setAutoFaceFocus(bool enabled) override {
    return camera_ ? camera_->setAutoFaceFocus(enabled) : -1;
  }
  int setFaceDetection(bool enabled) override {
    return camera_ ? camera_->setFaceDetection(enabled) : -1;
  }
  void setCaptureFormat(const VideoFormat& format) override {
    if (camera_)
      camera_->setCaptureFormat(rtc::VideoFormat{format.width, format.height, format.fps});
  }
  VideoFormat getCaptureFormat() override {
    VideoFormat format;
    if (!camera_) return format;
    const rtc::VideoFormat got = camera_->getCaptureFormat();
    format.width = got.width;
    format.height = got.height;
    format.fps = got.fps;
    return format;
  }
  int registerCameraObserver(rtc::ICameraCaptureObserver* observer) override {
    return capturer_->registerCameraObserver(observer);
  }
  int unregisterCameraObserver(rtc::ICameraCaptureObserver* observer) override {
    return capturer_->unregisterCameraObserver(observer);
  }

 private:
  const qovix_refptr<rtc::ICameraCapturer> capturer_;
  rtc::VideoModuleSourceCamera* const camera_;
};

// The track's reports handed on to the low-level SDK's observer (the track
// holds this weakly; the devices hold it while it is hooked).
class TrackObserverBridge : public rtc::IVideoTrackObserver {
 public:
  explicit TrackObserverBridge(std::shared_ptr<LocalVideoTrackObserver> target)
      : target_(std::move(target)) {}
  void onLocalVideoStateChanged(int32_t, int32_t state, int32_t error, int32_t time_ms) override {
    target_->onLocalVideoStateChanged(state, error, time_ms);
  }
  void onFirstVideoFrameRendered(rtc::uid_t, int32_t width, int32_t height,
                                 int32_t time_ms) override {
    target_->onFirstVideoFrameRendered(width, height, time_ms);
  }
  void onSourceVideoSizeChanged(rtc::uid_t, int32_t width, int32_t height, int32_t rotation,
                                int32_t) override {
    target_->onSourceVideoSizeChanged(width, height, rotation);
  }

 private:
  const std::shared_ptr<LocalVideoTrackObserver> target_;
};

// The audio device's worker: the runtime's "AudioDeviceWorker", looked up
// for each device module, so a runtime started again serves the next. The
// device is Java's: without the VM bound (a host with no Java) there is no
// runner, and the media engine goes on without a device.
class PoolWorkerTaskRunner : public webrtc::AudioDeviceTaskRunner {
 public:
  explicit PoolWorkerTaskRunner(std::shared_ptr<commons::BaseWorker> worker)
      : worker_(std::move(worker)) {}

  static std::shared_ptr<webrtc::AudioDeviceTaskRunner> make() {
    if (webrtc::JVM::GetInstance() == nullptr) return nullptr;
    commons::UtilitiesContext* context = commons::utilitiesContext();
    if (context == nullptr || !context->threadPool) return nullptr;
    std::shared_ptr<commons::BaseWorker> worker =
        context->threadPool->getOrCreateWorker("AudioDeviceWorker", 0);
    if (!worker) return nullptr;
    return std::make_shared<PoolWorkerTaskRunner>(std::move(worker));
  }

  int Post(const char* file, int line, std::function<int()> task) override {
    return worker_->asyncCall(commons::Location(file, line), [task] { task(); });
  }
  int SyncCall(const char* file, int line, std::function<int()> task) override {
    commons::SyncCallResult call =
        worker_->syncCall(commons::Location(file, line), std::move(task));
    return call.ran() ? call.value : call.statusCode();
  }

 private:
  const std::shared_ptr<commons::BaseWorker> worker_;
};

// The SDK's own media (the media engine with its audio device, the
// microphone track), its camera track and its renderer, each where no
// other is installed; the camera capturer is the platform layer's.
void installSdkMediaMakers() {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  // Without a runner the media engine has no audio device; one a host
  // installed stays.
  if (!webrtc::CreateAudioDeviceTaskRunner()) {
    webrtc::SetAudioDeviceTaskRunnerFactory(&PoolWorkerTaskRunner::make);
  }
  rtc::installConnectionMedia();
  if (!rtc::serviceTrackMakers().cameraVideoTrack) rtc::installCameraVideoTrackMaker();
  if (!rtc::mediaNodeMakers().videoRenderer) rtc::installVideoRendererMaker();
  // The screen source takes its capture module from the platform's screen
  // maker (Java's, installed by the library's load hook).
  if (!rtc::mediaNodeMakers().screenCapturer) rtc::installScreenCapturerMaker();
  if (!rtc::serviceTrackMakers().screenVideoTrack) rtc::installScreenVideoTrackMaker();
}

// One per low-level SDK: its service reference and media node factory.
// start and stop run on the application's thread (init and release), the
// makers on the major worker.
class SdkDevices {
 public:
  int start(void* context, bool enable_audio, bool enable_video) {
    rtc::runPlatformStartup();
    installSdkMediaMakers();
    base::QovixService* service = createQovixService();
    if (service == nullptr) {
      commons::logStartFailure("%s failed to create qovix service", kTag);
      return rtmp::kStreamFailed;
    }
    base::QovixServiceConfiguration config;
    config.enableAudioProcessor = enable_audio;
    config.enableAudioDevice = enable_audio;
    config.enableVideo = enable_video;
    config.context = context;
    // initialize takes a reference whatever its outcome.
    const int started = service->initialize(config);
    if (started != 0) {
      commons::logStartFailure("%s the SDK service did not start (%d): %s", kTag, started,
                               getQovixSdkErrorDescription(-started));
      service->release();
      return rtmp::kStreamFailed;
    }
    ::rtc::scoped_refptr<rtc::IMediaNodeFactory> factory = service->createMediaNodeFactory();
    if (!factory) {
      commons::log(commons::kLogError, "%s failed to create media node factory", kTag);
      service->release();
      return rtmp::kStreamFailed;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    service_ = service;
    factory_ = std::move(factory);
    return 0;
  }

  void stop() {
    base::QovixService* service = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      factory_ = nullptr;
      bridges_.clear();
      std::swap(service, service_);
    }
    if (service != nullptr) service->release();
  }

  qovix_refptr<rtc::ILocalAudioTrack> microphoneTrack() {
    base::QovixService* service = current();
    return service ? service->createLocalAudioTrack() : nullptr;
  }

  std::shared_ptr<rtmp::ICameraDevice> camera() {
    ::rtc::scoped_refptr<rtc::IMediaNodeFactory> factory = currentFactory();
    qovix_refptr<rtc::ICameraCapturer> capturer =
        factory ? factory->createCameraCapturer() : nullptr;
    if (!capturer) return nullptr;
    return std::make_shared<SdkCameraDevice>(std::move(capturer));
  }

  qovix_refptr<rtc::ILocalVideoTrack> cameraTrack(const std::shared_ptr<rtmp::ICameraDevice>& d) {
    auto* device = dynamic_cast<SdkCameraDevice*>(d.get());
    base::QovixService* service = current();
    if (device == nullptr || service == nullptr) return nullptr;
    return service->createCameraVideoTrack(device->capturer());
  }

  // Null when the capturer cannot be set up (no screen-capture data, or no
  // capture module for it): an enable then fails instead of running a
  // screen track that never captures.
  qovix_refptr<rtc::ILocalVideoTrack> screenTrack(void* data, int width, int height) {
    ::rtc::scoped_refptr<rtc::IMediaNodeFactory> factory = currentFactory();
    base::QovixService* service = current();
    if (!factory || service == nullptr) return nullptr;
    qovix_refptr<rtc::IScreenCapturer> capturer = factory->createScreenCapturer();
    if (!capturer) return nullptr;
    rtc::ScreenCaptureParameters parameters;
    parameters.width = width;
    parameters.height = height;
    const int setup = capturer->setupCapture(data, parameters);
    if (setup != 0) {
      commons::log(commons::kLogError, "%s screen capturer setup failed: %d", kTag, setup);
      return nullptr;
    }
    return service->createScreenVideoTrack(capturer);
  }

  int setAudioSession(const rtc::AudioSessionConfiguration& session) {
    base::QovixService* service = current();
    return service ? service->setAudioSessionConfiguration(session) : -7;
  }

  int setLogFile(const char* path, unsigned int size_bytes) {
    base::QovixService* service = current();
    return service ? service->setLogFile(path, size_bytes) : -7;
  }

  std::string installId() {
    base::BaseContext* context = baseContext();
    base::CacheManager* cache = context ? context->cacheManager() : nullptr;
    return cache ? cache->getInstallId() : std::string();
  }

  std::string configDirectory() {
    base::BaseContext* context = baseContext();
    return context ? context->configDir() : std::string();
  }

  qovix_refptr<rtc::IVideoRenderer> renderer() {
    ::rtc::scoped_refptr<rtc::IMediaNodeFactory> factory = currentFactory();
    return factory ? factory->createVideoRenderer() : nullptr;
  }

  void hook(const qovix_refptr<rtc::ILocalVideoTrack>& track,
            const std::shared_ptr<LocalVideoTrackObserver>& observer, bool on) {
    auto* sdk_track = dynamic_cast<rtc::LocalVideoTrackImpl*>(track.get());
    if (sdk_track == nullptr || !observer) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (on) {
      auto bridge = std::make_shared<TrackObserverBridge>(observer);
      if (sdk_track->registerTrackObserver(bridge)) bridges_[observer.get()] = bridge;
      return;
    }
    auto found = bridges_.find(observer.get());
    if (found == bridges_.end()) return;
    sdk_track->unregisterTrackObserver(found->second.get());
    bridges_.erase(found);
  }

 private:
  base::QovixService* current() {
    std::lock_guard<std::mutex> lock(mutex_);
    return service_;
  }
  base::BaseContext* baseContext() {
    base::QovixService* service = current();
    return service ? service->getBaseContext() : nullptr;
  }
  ::rtc::scoped_refptr<rtc::IMediaNodeFactory> currentFactory() {
    std::lock_guard<std::mutex> lock(mutex_);
    return factory_;
  }

  std::mutex mutex_;
  base::QovixService* service_ = nullptr;
  ::rtc::scoped_refptr<rtc::IMediaNodeFactory> factory_;
  std::map<LocalVideoTrackObserver*, std::shared_ptr<TrackObserverBridge>> bridges_;
};

}  // namespace

LowLevelSdkOptions sdkDeviceOptions() {
  auto devices = std::make_shared<SdkDevices>();
  LowLevelSdkOptions options;
  options.serviceStart = [devices](void* context, bool audio, bool video) {
    return devices->start(context, audio, video);
  };
  options.serviceStop = [devices] { devices->stop(); };
  options.recordingTrackMaker = [devices] { return devices->microphoneTrack(); };
  options.audioSessionConfigurer = [devices](const rtc::AudioSessionConfiguration& session) {
    return devices->setAudioSession(session);
  };
  options.cameraMaker = [devices] { return devices->camera(); };
  options.cameraTrackMaker = [devices](const std::shared_ptr<rtmp::ICameraDevice>& device) {
    return devices->cameraTrack(device);
  };
  options.videoRendererMaker = [devices] { return devices->renderer(); };
  options.screenTrackMaker = [devices](void* data, int width, int height) {
    return devices->screenTrack(data, width, height);
  };
  options.serviceLogFile = [devices](const char* path, unsigned int size_bytes) {
    return devices->setLogFile(path, size_bytes);
  };
  options.installId = [devices] { return devices->installId(); };
  options.configDirectory = [devices] { return devices->configDirectory(); };
  options.trackObserverHook = [devices](const qovix_refptr<rtc::ILocalVideoTrack>& track,
                                        const std::shared_ptr<LocalVideoTrackObserver>& observer,
                                        bool on) { devices->hook(track, observer, on); };
  return options;
}

}  // namespace streaming
}  // namespace qovix
