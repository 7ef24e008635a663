#include "sek_sdk/src/main/engine/local_track_manager.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[LTM]";
constexpr int kAudioFilterPosition = 0;

}  // namespace

LocalTrackManager::LocalTrackManager(ILocalTrackServices* services, IMediaPlayerLookup* players,
                                     qovix_refptr<IMediaNodeFactory> factory,
                                     MetadataFilterMaker metadata_filters,
                                     ViewResolver view_resolver)
    : services_(services),
      players_(players),
      factory_(std::move(factory)),
      metadata_set_(std::make_shared<MetadataObserverSet>()),
      metadata_manager_(commons::ObserverManager<IMetadataObserver>::create()),
      metadata_filters_(std::move(metadata_filters)),
      view_resolver_(std::move(view_resolver)) {}

LocalTrackManager::~LocalTrackManager() {
  onMajor([this] {
    dropCameraCapturer();
    recording_occupied_ = false;
    encoder_config_.reset();
    recording_track_ = nullptr;
    recording_source_ = nullptr;
    screen_renderer_ = nullptr;
    camera_renderer_ = nullptr;
    factory_ = nullptr;
    screen_track_ = nullptr;
    screen_capturer_ = nullptr;
    camera_track_ = nullptr;
    audio_track_ = nullptr;
    return 0;
  });
}

int LocalTrackManager::onMajor(const std::function<int()>& task) {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  std::shared_ptr<commons::BaseWorker> major =
      context != nullptr && context->threadPool ? context->threadPool->majorWorker() : nullptr;
  // Without a running runtime nothing else can reach the manager.
  if (!major) return task();
  commons::SyncCallResult call = major->syncCall(QOVIX_FROM_HERE, task, -1);
  if (!call.ran()) {
    commons::log(commons::kLogWarning, "%s: major worker unavailable", kTag);
    return errorResult(kErrNotInitialized);
  }
  return call.value;
}

void* LocalTrackManager::resolve(void* view) const {
  return view_resolver_ ? view_resolver_(view) : view;
}

qovix_refptr<ILocalAudioTrack> LocalTrackManager::createLocalAudioTrack() {
  qovix_refptr<ILocalAudioTrack> track;
  onMajor([&] {
    commons::log(commons::kLogInfo, "%s: createLocalAudioTrack", kTag);
    audio_track_ = services_ != nullptr ? services_->createLocalAudioTrack() : nullptr;
    addBuiltinAudioFiltersLocked();
    track = audio_track_;
    return 0;
  });
  return track;
}

int LocalTrackManager::addBuiltinAudioFilters() {
  return onMajor([this] { return addBuiltinAudioFiltersLocked(); });
}

int LocalTrackManager::addBuiltinAudioFiltersLocked() {
  if (!audio_track_ || !factory_) {
    commons::log(commons::kLogWarning,
                 "%s: Add filter failed local audio track %p, media node factory %p ", kTag,
                 static_cast<void*>(audio_track_.get()), static_cast<void*>(factory_.get()));
    return errorResult(kErrFailed);
  }
  struct Builtin {
    const char* name;
    int preset;
    const char* failure;
  } builtins[] = {
      {"reverb", reverb_preset_, "%s: Add reverb filter failed, reverb filter %p"},
      {"voice_reshaper", voice_reshaper_preset_,
       "%s: Add voice reshaper filter failed, voice reshaper filter %p"},
  };
  // Filters go in before the track is enabled: an enabled track refuses them.
  for (const Builtin& builtin : builtins) {
    qovix_refptr<IAudioFilter> filter = factory_->createAudioFilter(builtin.name, nullptr);
    if (filter && audio_track_->addAudioFilter(filter, kAudioFilterPosition)) {
      if (builtin.preset != 0) {
        int32_t value = builtin.preset;
        filter->setProperty("preset", &value, sizeof(value));
      }
      filter->setEnabled(true);
    } else {
      commons::log(commons::kLogWarning, builtin.failure, kTag, static_cast<void*>(filter.get()));
    }
  }
  return 0;
}

int LocalTrackManager::enableLocalAudioTrack(bool enabled) {
  return onMajor([&] {
    if (audio_track_) audio_track_->setEnabled(enabled);
    return 0;
  });
}

int LocalTrackManager::setReverbPreset(int preset) {
  return onMajor([&] {
    if (preset != 0) reverb_preset_ = preset;
    return 0;
  });
}

int LocalTrackManager::setVoiceReshaperPreset(int preset) {
  return onMajor([&] {
    if (preset != 0) voice_reshaper_preset_ = preset;
    return 0;
  });
}

void LocalTrackManager::dropCameraCapturer() {
  if (camera_capturer_) camera_capturer_->unregisterCameraObserver(this);
  camera_capturer_ = nullptr;
}

qovix_refptr<ILocalVideoTrack> LocalTrackManager::createLocalCameraTrack() {
  qovix_refptr<ILocalVideoTrack> track;
  onMajor([&] {
    commons::log(commons::kLogInfo, "%s: createLocalCameraTrack", kTag);
    if (camera_track_) {
      track = camera_track_;
      return 0;
    }
    dropCameraCapturer();
    camera_capturer_ = factory_ ? factory_->createCameraCapturer() : nullptr;
    // Without a capturer there is no camera track to make.
    if (!camera_capturer_ || services_ == nullptr) {
      commons::log(commons::kLogWarning, "%s: create camera capturer failed", kTag);
      return 0;
    }
    camera_capturer_->registerCameraObserver(this);
    camera_capturer_->setCameraSource(camera_source_);
    camera_track_ = services_->createCameraVideoTrack(camera_capturer_);
    if (!camera_track_) return 0;
    if (encoder_config_) camera_track_->setVideoEncoderConfiguration(*encoder_config_);
    if (frame_observer_ != nullptr) {
      qovix_refptr<IVideoSinkBase> sink =
          factory_->createObservableVideoSink(frame_observer_, VideoTrackInfo());
      if (sink) camera_track_->addRenderer(sink, POSITION_POST_FILTERS);
    }
    bool any_metadata = false;
    {
      commons::ReaderMutexLock lock(&metadata_set_->mutex);
      any_metadata = metadata_set_->observers.size() > 0;
    }
    if ((any_metadata || metadata_manager_->size() > 0) && metadata_filters_) {
      qovix_refptr<IVideoFilter> filter =
          metadata_filters_(metadata_set_, metadata_manager_, VideoTrackInfo());
      if (filter) {
        camera_track_->addVideoFilter(filter, POSITION_POST_CAPTURER);
        filter->setEnabled(true);
      }
    }
    track = camera_track_;
    return 0;
  });
  return track;
}

qovix_refptr<ILocalAudioTrack> LocalTrackManager::createCustomAudioTrack(
    const qovix_refptr<IAudioPcmDataSender>& sender) {
  qovix_refptr<ILocalAudioTrack> track;
  onMajor([&] {
    commons::log(commons::kLogInfo, "%s: createCustomAudioTrack", kTag);
    if (services_ != nullptr) track = services_->createCustomAudioTrack(sender);
    return 0;
  });
  return track;
}

qovix_refptr<ILocalVideoTrack> LocalTrackManager::createCustomVideoTrack(
    const qovix_refptr<IVideoFrameSender>& sender) {
  qovix_refptr<ILocalVideoTrack> track;
  onMajor([&] {
    commons::log(commons::kLogInfo, "%s: createCustomVideoTrack", kTag);
    if (services_ != nullptr) track = services_->createCustomVideoTrack(sender);
    return 0;
  });
  return track;
}

qovix_refptr<ILocalVideoTrack> LocalTrackManager::createCustomEncodedVideoTrack(
    const qovix_refptr<IVideoEncodedImageSender>& sender) {
  qovix_refptr<ILocalVideoTrack> track;
  onMajor([&] {
    SenderOptions options;
    options.ccMode = 1;
    options.codec = 2;
    options.targetBitrate = 6500;
    if (services_ != nullptr) track = services_->createCustomVideoTrack(sender, options);
    return 0;
  });
  return track;
}

qovix_refptr<ILocalVideoTrack> LocalTrackManager::createLocalScreenTrack(
    void* permission_data, const ScreenCaptureParameters& params) {
  qovix_refptr<ILocalVideoTrack> track;
  onMajor([&] {
    commons::log(commons::kLogInfo, "%s: createLocalScreenTrack", kTag);
    screen_track_ = nullptr;
    screen_capturer_ = factory_ ? factory_->createScreenCapturer() : nullptr;
    if (!screen_capturer_ || services_ == nullptr) {
      commons::log(commons::kLogWarning, "%s: create screen capturer failed", kTag);
      return 0;
    }
    screen_capturer_->setupCapture(permission_data, params);
    screen_track_ = services_->createScreenVideoTrack(screen_capturer_);
    track = screen_track_;
    return 0;
  });
  return track;
}

qovix_refptr<ILocalAudioTrack> LocalTrackManager::createRecordingDeviceTrack() {
  qovix_refptr<ILocalAudioTrack> track;
  onMajor([&] {
    if (recording_occupied_) {
      commons::log(commons::kLogWarning, "%s: Recording device source has been occupied.", kTag);
      return 0;
    }
    if (!recording_source_ && services_ != nullptr) {
      qovix_refptr<IAudioDeviceManager> devices = services_->createAudioDeviceManager();
      if (!devices) {
        commons::log(commons::kLogWarning, "%s: create audio device manager failed", kTag);
      } else {
        recording_source_ = devices->createRecordingDeviceSource(nullptr);
      }
    }
    if (!recording_source_) {
      commons::log(commons::kLogWarning, "%s: Create recording device source failed.", kTag);
    } else if (!recording_track_) {
      recording_track_ = services_->createRecordingDeviceAudioTrack(recording_source_);
    }
    recording_occupied_ = true;
    track = recording_track_;
    return 0;
  });
  return track;
}

qovix_refptr<ILocalAudioTrack> LocalTrackManager::getRecordingDeviceTrack() {
  qovix_refptr<ILocalAudioTrack> track;
  onMajor([&] {
    track = recording_track_;
    return 0;
  });
  return track;
}

void LocalTrackManager::releaseRecordingDeviceTrack() {
  onMajor([this] {
    recording_track_ = nullptr;
    recording_source_ = nullptr;
    recording_occupied_ = false;
    return 0;
  });
}

int LocalTrackManager::startRecordingDevice() {
  return onMajor([this] {
    if (!recording_source_) return errorResult(kErrNotReady);
    int result = recording_source_->initRecording();
    if (result != 0) return result;
    return recording_source_->startRecording();
  });
}

int LocalTrackManager::stopRecordingDevice() {
  return onMajor([this] { return recording_source_ ? recording_source_->stopRecording() : -3; });
}

int LocalTrackManager::switchCamera() {
  return onMajor([this] {
    if (!camera_capturer_) return errorResult(kErrInvalidState);
    camera_capturer_->switchCamera();
    return 0;
  });
}

void LocalTrackManager::ensureCameraRenderer(const char* log_text) {
  if (camera_renderer_ || !factory_) return;
  camera_renderer_ = factory_->createVideoRenderer();
  if (!camera_renderer_) return;
  camera_renderer_->setViewEx(camera_view_);
  commons::log(commons::kLogInfo, log_text, kTag);
}

int LocalTrackManager::startPreview() {
  return onMajor([this] {
    if (!camera_track_) return errorResult(kErrInvalidState);
    if (camera_renderer_) {
      camera_renderer_->setViewEx(camera_view_);
    } else {
      ensureCameraRenderer("%s: start preview, create video renderer");
    }
    if (screen_track_) {
      if (screen_renderer_) {
        screen_renderer_->setViewEx(screen_view_);
      } else if (factory_) {
        screen_renderer_ = factory_->createVideoRenderer();
        if (screen_renderer_) {
          screen_renderer_->setViewEx(screen_view_);
          commons::log(commons::kLogInfo, "%s: start preview, create screen renderer", kTag);
        }
      }
      if (screen_renderer_) screen_track_->addRenderer(screen_renderer_, POSITION_POST_FILTERS);
    }
    setMirrorLocked(mirror_mode_);
    if (camera_renderer_) camera_track_->addRenderer(camera_renderer_, POSITION_POST_FILTERS);
    camera_track_->setEnabled(true);
    if (dump_video_frames_ && factory_) {
      qovix_refptr<IVideoSinkBase> sink = factory_->createVideoSink("capturer", nullptr);
      if (sink) camera_track_->addRenderer(sink, POSITION_POST_FILTERS);
    }
    return 0;
  });
}

int LocalTrackManager::stopPreview() {
  return onMajor([this] {
    if (camera_renderer_) camera_renderer_->setViewEx(nullptr);
    if (camera_track_ && !camera_track_->isAttached()) camera_track_->setEnabled(false);
    if (camera_track_ && camera_renderer_) {
      camera_track_->removeRenderer(camera_renderer_, POSITION_POST_FILTERS);
    }
    return 0;
  });
}

int LocalTrackManager::setLocalVideoMirrorMode(int mode) {
  return onMajor([&] { return setMirrorLocked(mode); });
}

int LocalTrackManager::setMirrorLocked(int mode) {
  mirror_mode_ = mode;
  ensureCameraRenderer("%s: setLocalVideoMirrorMode, create video renderer");
  bool mirror = false;
  switch (mode) {
    case 0:
      mirror = camera_source_ == 0;
      break;
    case 1:
      mirror = true;
      break;
    case 2:
      mirror = false;
      break;
    default:
      return errorResult(kErrInvalidArgument);
  }
  if (camera_renderer_) camera_renderer_->setMirror(mirror);
  return 0;
}

int LocalTrackManager::setCameraRenderMode(int render_mode) {
  return onMajor([&] {
    ensureCameraRenderer("%s: setCameraRenderMode, create video renderer");
    return camera_renderer_ ? camera_renderer_->setRenderMode(render_mode) : -1;
  });
}

void LocalTrackManager::setupLocalVideo(const VideoCanvas& canvas) {
  onMajor([&] {
    if (canvas.isScreenView) {
      screen_view_ = resolve(canvas.view);
      if (screen_renderer_) screen_renderer_->setViewEx(screen_view_);
      return 0;
    }
    if (canvas.sourceType == 2) {
      if (canvas.priv == nullptr || canvas.privSize != 4) {
        commons::log(commons::kLogWarning,
                     "%s: Invalid media player video canvas param priv %p, priv_size %zu", kTag,
                     canvas.priv, static_cast<size_t>(canvas.privSize));
        return 0;
      }
      int32_t player_id = 0;
      memcpy(&player_id, canvas.priv, sizeof(player_id));
      qovix_refptr<IMediaPlayerSource> player =
          players_ != nullptr ? players_->getMediaPlayer(player_id) : nullptr;
      if (!player) {
        commons::log(commons::kLogWarning, "%s: Invalid media player id %d", kTag, player_id);
        return 0;
      }
      player->setView(canvas.view);
      return 0;
    }
    camera_view_ = resolve(canvas.view);
    if (camera_renderer_) camera_renderer_->setViewEx(camera_view_);
    return 0;
  });
}

int LocalTrackManager::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) {
  return onMajor([&] {
    encoder_config_ = config;
    return camera_track_ ? camera_track_->setVideoEncoderConfiguration(config) : 0;
  });
}

void LocalTrackManager::cleanupLocalMediaTracks() {
  onMajor([this] {
    commons::log(commons::kLogInfo, "%s: cleanupLocalMediaTracks", kTag);
    dropCameraCapturer();
    camera_track_ = nullptr;
    screen_capturer_ = nullptr;
    screen_track_ = nullptr;
    return 0;
  });
}

void LocalTrackManager::onCameraStarted(int source) {
  onMajor([&] {
    camera_source_ = source;
    setMirrorLocked(mirror_mode_);
    return 0;
  });
}

void LocalTrackManager::setVideoFrameObserver(IVideoFrameObserver* observer) {
  onMajor([&] {
    frame_observer_ = observer;
    return 0;
  });
}

void LocalTrackManager::setDumpVideoFrames(bool dump) {
  onMajor([&] {
    dump_video_frames_ = dump;
    return 0;
  });
}

bool LocalTrackManager::dumpVideoFrames() {
  return onMajor([&] { return dump_video_frames_ ? 1 : 0; }) == 1;
}

void LocalTrackManager::registerMediaMetadataObserver(IMetadataObserver* observer) {
  if (observer == nullptr) return;
  {
    commons::WriterMutexLock lock(&metadata_set_->mutex);
    metadata_set_->observers.add(observer);
  }
  metadata_manager_->addObserver(observer);
}

void LocalTrackManager::unregisterMediaMetadataObserver(IMetadataObserver* observer) {
  if (observer == nullptr) return;
  {
    commons::WriterMutexLock lock(&metadata_set_->mutex);
    metadata_set_->observers.remove(observer);
  }
  metadata_manager_->removeObserver(observer);
}

#define QOVIX_LTM_ACCESSOR(type, name, member) \
  type LocalTrackManager::name() {             \
    type value;                                \
    onMajor([&] {                              \
      value = member;                          \
      return 0;                                \
    });                                        \
    return value;                              \
  }

QOVIX_LTM_ACCESSOR(qovix_refptr<ILocalAudioTrack>, localAudioTrack, audio_track_)
QOVIX_LTM_ACCESSOR(qovix_refptr<ILocalVideoTrack>, cameraTrack, camera_track_)
QOVIX_LTM_ACCESSOR(qovix_refptr<ILocalVideoTrack>, screenTrack, screen_track_)
QOVIX_LTM_ACCESSOR(qovix_refptr<IVideoRenderer>, cameraPreviewRenderer, camera_renderer_)
QOVIX_LTM_ACCESSOR(qovix_refptr<IVideoRenderer>, screenPreviewRenderer, screen_renderer_)
QOVIX_LTM_ACCESSOR(int, reverbPreset, reverb_preset_)
QOVIX_LTM_ACCESSOR(int, cameraSource, camera_source_)

#undef QOVIX_LTM_ACCESSOR

qovix_refptr<IMediaNodeFactory> LocalTrackManager::mediaNodeFactory() {
  qovix_refptr<IMediaNodeFactory> factory;
  onMajor([&] {
    factory = factory_;
    return 0;
  });
  return factory;
}

}  // namespace rtc
}  // namespace qovix
