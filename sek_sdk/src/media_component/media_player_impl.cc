#include "sek_sdk/src/media_component/media_player_impl.h"

#include <cstring>
#include <string>
#include <utility>

#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[MPI]";
constexpr VIDEO_MODULE_POSITION kRelayPosition = POSITION_POST_FILTERS;

bool emptyText(const char* text) { return text == nullptr || text[0] == '\0'; }

class ServiceAdapter : public IMediaPlayerServices {
 public:
  explicit ServiceAdapter(base::QovixService* service) : service_(service) {}
  qovix_refptr<IMediaNodeFactory> createMediaNodeFactory() override {
    return service_->createMediaNodeFactory();
  }
  qovix_refptr<ILocalAudioTrack> createMediaPlayerAudioTrack(
      const qovix_refptr<IMediaPlayerSource>& source) override {
    return service_->createMediaPlayerAudioTrack(source);
  }
  qovix_refptr<ILocalVideoTrack> createMediaPlayerVideoTrack(
      const qovix_refptr<IMediaPlayerSource>& source) override {
    return service_->createMediaPlayerVideoTrack(source);
  }

 private:
  base::QovixService* const service_;
};

}  // namespace

std::shared_ptr<IMediaPlayerServices> mediaPlayerServicesOf(base::QovixService* service) {
  if (service == nullptr) return nullptr;
  return std::make_shared<ServiceAdapter>(service);
}

void installMediaPlayers() {
  setEngineMediaPlayerMaker([](int type) -> qovix_refptr<IMediaPlayer> {
    qovix_refptr<MediaPlayerImpl> player =
        MediaPlayerImpl::Create(static_cast<MEDIA_PLAYER_SOURCE_TYPE>(type));
    if (player->initialize(base::QovixService::getInstance()) != 0) return nullptr;
    return player;
  });
}

// ---- Frame relay ----

std::atomic<uint32_t> VideoFakeRendererWrapper::trace_calls_{0};

int VideoFakeRendererWrapper::onFrame(const media::base::VideoFrame& frame) {
  QOVIX_API_TRACE_CALLBACK_LIMITED(&trace_calls_, kTracedFrames,
                                   "\"VideoFakeRendererWrapper::onFrame\"", this, nullptr);
  commons::MutexLock lock(&mutex_);
  if (owner_ == nullptr) {
    commons::log(commons::kLogError, "%s: nullptr Media Player in VideoFakeRendererWrapper", kTag);
    return errorResult(kErrNotReady);
  }
  owner_->relayFrame(frame);
  return 0;
}

void VideoFakeRendererWrapper::detach() {
  commons::MutexLock lock(&mutex_);
  owner_ = nullptr;
}

// ---- Player ----

qovix_refptr<MediaPlayerImpl> MediaPlayerImpl::Create(MEDIA_PLAYER_SOURCE_TYPE type) {
  return qovix_refptr<MediaPlayerImpl>(new ::rtc::RefCountedObject<MediaPlayerImpl>(type));
}

MediaPlayerImpl::MediaPlayerImpl(MEDIA_PLAYER_SOURCE_TYPE type)
    : type_(type),
      source_observers_(commons::ObserverManager<IMediaPlayerSourceObserver>::create()),
      video_frame_observers_(std::make_unique<commons::ObserverSet<IVideoFrameObserver>>()),
      frame_sinks_(std::make_unique<commons::ObserverSet<IMediaPlayerFrameSink>>()),
      anchor_(std::make_shared<Anchor>()) {
  anchor_->player = this;
}

MediaPlayerImpl::~MediaPlayerImpl() {
  runOnMajor(QOVIX_FROM_HERE, [this] {
    teardown();
    return 0;
  });
  {
    std::lock_guard<std::mutex> lock(anchor_->mutex);
    anchor_->player = nullptr;
  }
  if (frame_relay_) frame_relay_->detach();
  video_frame_observers_.reset();
  frame_sinks_.reset();
  source_observers_.reset();
  view_renderer_ = nullptr;
  frame_relay_ = nullptr;
  audio_track_ = nullptr;
  video_track_ = nullptr;
  source_ = nullptr;
  factory_ = nullptr;
}

void MediaPlayerImpl::teardown() {
  {
    // Relays still queued on the major worker find no player.
    std::lock_guard<std::mutex> lock(anchor_->mutex);
    anchor_->player = nullptr;
  }
  if (!initialized_.load()) return;
  if (source_) {
    const int stopped = source_->stop();
    if (stopped != 0) {
      commons::log(commons::kLogError, "%s: failed to stop media player source in stop(): %d", kTag,
                   stopped);
    }
    source_->unregisterPlayerSourceObserver(&source_reports_);
  }
  releaseTracks();
  source_ = nullptr;
  factory_ = nullptr;
  services_ = nullptr;
  initialized_.store(false);
}

void MediaPlayerImpl::releaseTracks() {
  if (video_track_) {
    video_track_->setEnabled(false);
    if (view_renderer_) {
      view_renderer_->setViewEx(nullptr);
      video_track_->removeRenderer(view_renderer_, kRelayPosition);
    }
    if (frame_relay_) video_track_->removeRenderer(frame_relay_, kRelayPosition);
    video_track_ = nullptr;
  }
  view_renderer_ = nullptr;
  if (frame_relay_) frame_relay_->detach();
  frame_relay_ = nullptr;
  muted_ = false;
  if (audio_track_) {
    audio_track_->enableLocalPlayback(false);
    audio_track_->setEnabled(false);
    audio_track_ = nullptr;
  }
}

int MediaPlayerImpl::initialize(base::QovixService* service) {
  if (service == nullptr) {
    commons::log(commons::kLogError, "%s: Invalid input qovix service", kTag);
    return errorResult(kErrInvalidArgument);
  }
  return initialize(mediaPlayerServicesOf(service));
}

int MediaPlayerImpl::initialize(std::shared_ptr<IMediaPlayerServices> services) {
  if (!services) {
    commons::log(commons::kLogError, "%s: Invalid input qovix service", kTag);
    return errorResult(kErrInvalidArgument);
  }
  QOVIX_API_TRACE(this, "qovix_service: %p", static_cast<void*>(services.get()));
  if (initialized_.load()) return 0;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    initializeTask(std::move(services));
    return 0;
  });
  return 0;
}

void MediaPlayerImpl::initializeTask(std::shared_ptr<IMediaPlayerServices> services) {
  if (initialized_.load()) return;
  services_ = std::move(services);
  if (!factory_) factory_ = services_->createMediaNodeFactory();
  if (!source_ && factory_) {
    source_ = factory_->createMediaPlayerSource(type_);
    if (source_) source_->registerPlayerSourceObserver(&source_reports_);
  }
  if (!source_) {
    // Nothing to play: the player stays usable only for refusals.
    commons::log(commons::kLogError, "%s: no media player source of type %d", kTag,
                 static_cast<int>(type_));
  }
  if (!video_track_ && source_) {
    video_track_ = services_->createMediaPlayerVideoTrack(source_);
    if (video_track_) {
      frame_relay_ = new ::rtc::RefCountedObject<VideoFakeRendererWrapper>(this);
      video_track_->addRenderer(frame_relay_, kRelayPosition);
    }
  }
  if (!audio_track_ && source_) audio_track_ = services_->createMediaPlayerAudioTrack(source_);
  initialized_.store(true);
}

int MediaPlayerImpl::runInitialized(const std::function<int()>& task) {
  if (!initialized_.load()) return errorResult(kErrNotReady);
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    if (!initialized_.load()) return errorResult(kErrNotReady);
    return task();
  });
}

// Every operation below that reaches the source needs one; a player whose
// initialisation made none refuses them like an uninitialised one.
#define QOVIX_WITH_SOURCE(expr)                     \
  runInitialized([&]() -> int {                     \
    if (!source_) return errorResult(kErrNotReady); \
    return (expr);                                  \
  })

int MediaPlayerImpl::getSourceId() const {
  auto* self = const_cast<MediaPlayerImpl*>(this);
  if (!initialized_.load()) return errorResult(kErrNotReady);
  int id = -1;
  self->runInitialized([&] {
    if (self->source_) id = self->source_->getSourceId();
    return 0;
  });
  return id;
}

int MediaPlayerImpl::open(const char* url, int64_t start_pos) {
  if (emptyText(url)) {
    commons::log(commons::kLogError, "%s: Invalid URL in open()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  QOVIX_API_TRACE(this, "url: %s, startPos: %lld", url, static_cast<long long>(start_pos));
  return QOVIX_WITH_SOURCE(source_->open(url, start_pos));
}

int MediaPlayerImpl::play() {
  QOVIX_API_TRACE(this, nullptr);
  return QOVIX_WITH_SOURCE(source_->play());
}

int MediaPlayerImpl::pause() {
  QOVIX_API_TRACE(this, nullptr);
  return QOVIX_WITH_SOURCE(source_->pause());
}

int MediaPlayerImpl::stop() {
  QOVIX_API_TRACE(this, nullptr);
  return QOVIX_WITH_SOURCE([&] {
    const int stopped = source_->stop();
    if (stopped != 0) {
      commons::log(commons::kLogError, "%s: failed to stop media player source in stop(): %d", kTag,
                   stopped);
    }
    return stopped;
  }());
}

int MediaPlayerImpl::resume() {
  QOVIX_API_TRACE(this, nullptr);
  return QOVIX_WITH_SOURCE(source_->resume());
}

int MediaPlayerImpl::seek(int64_t new_pos_ms) {
  QOVIX_API_TRACE(this, "new_pos_ms: %lld", static_cast<long long>(new_pos_ms));
  if (new_pos_ms < 0) {
    commons::log(commons::kLogError, "%s: negative new pos in seek(): %lld", kTag,
                 static_cast<long long>(new_pos_ms));
    return errorResult(kErrInvalidArgument);
  }
  return QOVIX_WITH_SOURCE(source_->seek(new_pos_ms));
}

int MediaPlayerImpl::getDuration(int64_t& duration) {
  QOVIX_API_TRACE(this, nullptr);
  return QOVIX_WITH_SOURCE(source_->getDuration(duration));
}

int MediaPlayerImpl::getPlayPosition(int64_t& pos) {
  QOVIX_API_TRACE(this, nullptr);
  return QOVIX_WITH_SOURCE(source_->getPlayPosition(pos));
}

int MediaPlayerImpl::getStreamCount(int64_t& count) {
  QOVIX_API_TRACE(this, nullptr);
  return QOVIX_WITH_SOURCE(source_->getStreamCount(count));
}

int MediaPlayerImpl::getStreamInfo(int64_t index, media::base::MediaStreamInfo* info) {
  if (index < 0) {
    commons::log(commons::kLogError, "%s: negative index in getStreamInfo()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  if (info == nullptr) {
    commons::log(commons::kLogError, "%s: nullptr stream info in getStreamInfo()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  QOVIX_API_TRACE(this, "index: %lld, info: %p", static_cast<long long>(index),
                  static_cast<void*>(info));
  return QOVIX_WITH_SOURCE(source_->getStreamInfo(index, info));
}

int MediaPlayerImpl::setLoopCount(int64_t loop_count) {
  QOVIX_API_TRACE(this, "loopCount: %lld", static_cast<long long>(loop_count));
  return QOVIX_WITH_SOURCE(source_->setLoopCount(loop_count));
}

int MediaPlayerImpl::changePlaybackSpeed(media::base::MEDIA_PLAYER_PLAYBACK_SPEED speed) {
  QOVIX_API_TRACE(this, "speed: %d", static_cast<int>(speed));
  return QOVIX_WITH_SOURCE(source_->changePlaybackSpeed(speed));
}

int MediaPlayerImpl::selectAudioTrack(int64_t index) {
  if (index < 0) {
    commons::log(commons::kLogError, "%s: negative index in selectAudioTrack()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  QOVIX_API_TRACE(this, "index: %lld", static_cast<long long>(index));
  return QOVIX_WITH_SOURCE(source_->selectAudioTrack(index));
}

int MediaPlayerImpl::setPlayerOption(const char* key, int64_t value) {
  if (emptyText(key)) {
    commons::log(commons::kLogError, "%s: invalid key in setPlayerOption()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  QOVIX_API_TRACE(this, "key: %s, value: %lld", key, static_cast<long long>(value));
  return QOVIX_WITH_SOURCE(source_->setPlayerOption(key, value));
}

int MediaPlayerImpl::takeScreenshot(const char* file_name) {
  if (emptyText(file_name)) {
    commons::log(commons::kLogError, "%s: invalid filename in takeScreenshot()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  QOVIX_API_TRACE(this, "filename: %s", file_name);
  return QOVIX_WITH_SOURCE(source_->takeScreenshot(file_name));
}

int MediaPlayerImpl::selectInternalSubtitle(int64_t index) {
  if (index < 0) {
    commons::log(commons::kLogError, "%s: invalid index in selectInternalSubtitle()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  QOVIX_API_TRACE(this, "index:%lld", static_cast<long long>(index));
  return QOVIX_WITH_SOURCE(source_->selectInternalSubtitle(index));
}

int MediaPlayerImpl::setExternalSubtitle(const char* url) {
  if (emptyText(url)) {
    commons::log(commons::kLogError, "%s: invalid key in setExternalSubtitle()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  QOVIX_API_TRACE(this, "url:%s", url);
  return QOVIX_WITH_SOURCE(source_->setExternalSubtitle(url));
}

media::base::MEDIA_PLAYER_STATE MediaPlayerImpl::getState() {
  media::base::MEDIA_PLAYER_STATE state = media::base::PLAYER_IDLE;
  runInitialized([&] {
    if (source_) state = source_->getState();
    return 0;
  });
  return state;
}

bool MediaPlayerImpl::stateAllowsMute(const char* operation) {
  const media::base::MEDIA_PLAYER_STATE state = source_->getState();
  switch (state) {
    case media::base::PLAYER_OPENED:
    case media::base::PLAYER_PLAYING:
    case media::base::PLAYER_PAUSED:
    case media::base::PLAYER_PAUSING:
    case media::base::PLAYER_STOPPING:
    case media::base::PLAYER_SEEKING:
    case media::base::PLAYER_QUERYING:
      return true;
    default:
      commons::log(commons::kLogWarning, "%s: State not ready %d %s", kTag, static_cast<int>(state),
                   operation);
      return false;
  }
}

int MediaPlayerImpl::mute(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute ? 1 : 0);
  return runInitialized([&] {
    if (!audio_track_ || !source_) {
      commons::log(commons::kLogWarning, "%s: No audio track or has not been initialized mute",
                   kTag);
      return errorResult(kErrNotReady);
    }
    if (!stateAllowsMute("mute")) return errorResult(kErrNotReady);
    muted_ = mute;
    audio_track_->enableLocalPlayback(!mute);
    return 0;
  });
}

int MediaPlayerImpl::getMute(bool& mute) {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotReady);
  mute = false;
  return runInitialized([&] {
    if (!audio_track_ || !source_) {
      commons::log(commons::kLogWarning, "%s: No audio track or has not been initialized getMute",
                   kTag);
      return errorResult(kErrNotReady);
    }
    if (!stateAllowsMute("getMute")) return errorResult(kErrNotReady);
    mute = muted_;
    return 0;
  });
}

int MediaPlayerImpl::adjustPlayoutVolume(int volume) {
  QOVIX_API_TRACE(this, "volume :%d", volume);
  if (static_cast<unsigned>(volume) > 100U) return errorResult(kErrInvalidArgument);
  return runInitialized([&] {
    if (!audio_track_) {
      commons::log(commons::kLogWarning,
                   "%s: No audio track or has not been initialized adjustPlayoutVolume", kTag);
      return errorResult(kErrNotReady);
    }
    return audio_track_->adjustPlayoutVolume(volume);
  });
}

int MediaPlayerImpl::getPlayoutVolume(int& volume) {
  QOVIX_API_TRACE(this, nullptr);
  return runInitialized([&] {
    if (!audio_track_) {
      commons::log(commons::kLogWarning,
                   "%s: No audio track or has not been initialized getPlayoutVolume", kTag);
      return errorResult(kErrNotReady);
    }
    return audio_track_->getPlayoutVolume(&volume);
  });
}

int MediaPlayerImpl::adjustPublishSignalVolume(int volume) {
  QOVIX_API_TRACE(this, "volume :%d", volume);
  if (static_cast<unsigned>(volume) > 100U) return errorResult(kErrInvalidArgument);
  return runInitialized([&] {
    return audio_track_ ? audio_track_->adjustPublishVolume(volume) : errorResult(kErrNotReady);
  });
}

int MediaPlayerImpl::getPublishSignalVolume(int& volume) {
  QOVIX_API_TRACE(this, nullptr);
  return runInitialized([&] {
    return audio_track_ ? audio_track_->getPublishVolume(&volume) : errorResult(kErrNotReady);
  });
}

int MediaPlayerImpl::setView(void* view) {
  if (view == nullptr) {
    commons::log(commons::kLogWarning, "%s: nullptr view in setView()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  QOVIX_API_TRACE(this, "view: %p", view);
  return runInitialized([&] {
    // This platform keeps no table of application views: the handle is the
    // native view.
    native_view_ = view;
    if (view_renderer_) {
      if (video_track_) video_track_->removeRenderer(view_renderer_, kRelayPosition);
      view_renderer_->setViewEx(nullptr);
      view_renderer_ = nullptr;
    }
    if (!factory_) return errorResult(kErrFailed);
    view_renderer_ = factory_->createVideoRenderer();
    if (!view_renderer_) return errorResult(kErrFailed);
    view_renderer_->setViewEx(native_view_);
    view_renderer_->setRenderMode(render_mode_);
    if (video_track_) video_track_->addRenderer(view_renderer_, kRelayPosition);
    return 0;
  });
}

int MediaPlayerImpl::setRenderMode(int render_mode) {
  QOVIX_API_TRACE(this, "render_mode: %d", render_mode);
  return runInitialized([&] {
    render_mode_ = render_mode;
    if (view_renderer_) view_renderer_->setRenderMode(render_mode);
    return 0;
  });
}

int MediaPlayerImpl::registerPlayerSourceObserver(IMediaPlayerSourceObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  if (!initialized_.load()) return errorResult(kErrNotReady);
  source_observers_->addObserver(observer);
  return 0;
}

int MediaPlayerImpl::unregisterPlayerSourceObserver(IMediaPlayerSourceObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  if (!initialized_.load()) return errorResult(kErrNotReady);
  source_observers_->removeObserver(observer);
  return 0;
}

int MediaPlayerImpl::registerAudioFrameObserver(IAudioFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  return QOVIX_WITH_SOURCE((source_->registerAudioFrameObserver(observer), 0));
}

int MediaPlayerImpl::unregisterAudioFrameObserver(IAudioFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  return QOVIX_WITH_SOURCE((source_->unregisterAudioFrameObserver(observer), 0));
}

int MediaPlayerImpl::registerVideoFrameObserver(IVideoFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  if (!initialized_.load()) return errorResult(kErrNotReady);
  video_frame_observers_->add(observer);
  return 0;
}

int MediaPlayerImpl::unregisterVideoFrameObserver(IVideoFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  if (!initialized_.load()) return errorResult(kErrNotReady);
  video_frame_observers_->remove(observer);
  return 0;
}

int MediaPlayerImpl::registerFrameSink(IMediaPlayerFrameSink* sink) {
  if (sink == nullptr) return errorResult(kErrInvalidArgument);
  frame_sinks_->add(sink);
  return 0;
}

int MediaPlayerImpl::unregisterFrameSink(IMediaPlayerFrameSink* sink) {
  if (sink == nullptr) return errorResult(kErrInvalidArgument);
  frame_sinks_->remove(sink);
  return 0;
}

qovix_refptr<ILocalAudioTrack> MediaPlayerImpl::getAudioTrack() {
  qovix_refptr<ILocalAudioTrack> track;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    track = audio_track_;
    return 0;
  });
  return track;
}

qovix_refptr<ILocalVideoTrack> MediaPlayerImpl::getVideoTrack() {
  qovix_refptr<ILocalVideoTrack> track;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    track = video_track_;
    return 0;
  });
  return track;
}

void MediaPlayerImpl::relayFrame(const media::base::VideoFrame& frame) {
  VideoTrackInfo info;
  info.trackId = 0;
  video_frame_observers_->notify(
      [&](IVideoFrameObserver* observer) { observer->onFrame(frame, info); });
  frame_sinks_->notify([&](IMediaPlayerFrameSink* sink) { sink->onPlayerVideoFrame(frame); });
}

// ---- Relays of the source's reports ----

void MediaPlayerImpl::postToObservers(std::function<void(IMediaPlayerSourceObserver*)> call) {
  if (source_observers_->asyncNotify(QOVIX_FROM_HERE, std::move(call)) != 0) {
    commons::log(commons::kLogError, "%s: failed to post task to callback worker",
                 "[MODULE_RTC_CB]");
  }
}

void MediaPlayerImpl::onPlayerSourceStateChanged(media::base::MEDIA_PLAYER_STATE state,
                                                 media::base::MEDIA_PLAYER_ERROR error) {
  // Posted, not waited for: the major worker may be tearing this player
  // down and waiting for this very report to return.
  std::weak_ptr<Anchor> weak = anchor_;
  auto relay = [weak, state, error] {
    std::shared_ptr<Anchor> anchor = weak.lock();
    if (!anchor) return;
    MediaPlayerImpl* player = nullptr;
    {
      std::lock_guard<std::mutex> lock(anchor->mutex);
      player = anchor->player;
    }
    // The teardown clears the anchor on this worker, so a player found here
    // lives until this task ends.
    if (player != nullptr) player->handleStateChanged(state, error);
  };
  std::shared_ptr<commons::BaseWorker> major = processMajorWorker();
  if (!major) {
    relay();
  } else if (major->asyncCall(QOVIX_FROM_HERE, relay) != 0) {
    commons::log(commons::kLogError, "%s: failed to post a state report: %d", kTag,
                 static_cast<int>(state));
  }
}

void MediaPlayerImpl::handleStateChanged(media::base::MEDIA_PLAYER_STATE state,
                                         media::base::MEDIA_PLAYER_ERROR error) {
  if (state == media::base::PLAYER_OPENED && initialized_.load()) {
    if (video_track_) {
      video_track_->setEnabled(true);
      configureVideoEncoderFromStream();
    }
    if (audio_track_) {
      audio_track_->setEnabled(true);
      audio_track_->enableLocalPlayback(true);
    }
  }
  postToObservers([state, error](IMediaPlayerSourceObserver* observer) {
    observer->onPlayerSourceStateChanged(state, error);
  });
}

void MediaPlayerImpl::configureVideoEncoderFromStream() {
  if (!source_) return;
  int64_t count = 0;
  if (source_->getStreamCount(count) != 0) {
    commons::log(commons::kLogError, "%s: get stream count failed", kTag);
    return;
  }
  if (count <= 0) {
    commons::log(commons::kLogError, "%s: no media stream", kTag);
    return;
  }
  media::base::MediaStreamInfo info;
  bool found = false;
  bool last_failed = false;
  for (int64_t index = 0; index < count; ++index) {
    std::memset(&info, 0, sizeof(info));
    if (source_->getStreamInfo(index, &info) != 0) {
      commons::log(commons::kLogError, "%s: get stream info failed in stream index %d", kTag,
                   static_cast<int>(index));
      last_failed = true;
      continue;
    }
    last_failed = false;
    if (info.mediaStreamType == 1) {
      found = true;
      break;
    }
  }
  if (!found) {
    if (last_failed) {
      commons::log(commons::kLogError, "%s: get stream info failed", kTag);
    } else {
      commons::log(commons::kLogInfo, "%s: no video stream", kTag);
    }
    return;
  }
  if (info.videoWidth <= 0 || info.videoHeight <= 0) {
    commons::log(commons::kLogError, "%s: invalid media stream info", kTag);
    return;
  }
  VideoEncoderConfiguration config;
  config.codecType = 2;
  config.dimensions.width = info.videoWidth;
  config.dimensions.height = info.videoHeight;
  config.frameRate = info.videoFrameRate > 0 ? info.videoFrameRate : 15;
  config.bitrate = 0;
  config.minBitrate = -1;
  config.orientationMode = 0;
  config.degradationPreference = 0;
  config.mirrorMode = 2;
  video_track_->setVideoEncoderConfiguration(config);
}

void MediaPlayerImpl::onPositionChanged(int64_t position) {
  postToObservers([position](IMediaPlayerSourceObserver* o) { o->onPositionChanged(position); });
}

void MediaPlayerImpl::onPlayerEvent(int event) {
  postToObservers([event](IMediaPlayerSourceObserver* o) { o->onPlayerEvent(event); });
}

void MediaPlayerImpl::onMetaData(const void* data, int length) {
  if (data == nullptr || length <= 0) {
    commons::log(commons::kLogError, "%s: invalid arguments in onMetaData()", kTag);
    return;
  }
  // The posted task owns its copy; a terminating zero follows the bytes.
  auto copy =
      std::make_shared<std::string>(static_cast<const char*>(data), static_cast<size_t>(length));
  postToObservers(
      [copy, length](IMediaPlayerSourceObserver* o) { o->onMetaData(copy->c_str(), length); });
}

void MediaPlayerImpl::onCompleted() {
  postToObservers([](IMediaPlayerSourceObserver* o) { o->onCompleted(); });
}

#undef QOVIX_WITH_SOURCE

}  // namespace rtc
}  // namespace qovix
