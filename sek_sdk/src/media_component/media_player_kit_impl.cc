#include "sek_sdk/src/media_component/media_player_kit_impl.h"

#include <atomic>
#include <string>
#include <utility>

#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/media_player/ffmpeg/media_player_source_ffmpeg.h"
#include "sek_sdk/src/main/core/platform_startup.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/core/sdk_exports.h"
#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/utils/file/file_utils.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[MPI]";
constexpr uint32_t kLogFileBytes = 524288;
// What onPlayerEvent tells the application once a track is published.
constexpr int kVideoPublishedEvent = 3;
constexpr int kAudioPublishedEvent = 4;
// The kit's connection joins as an audience and turns broadcaster before
// connecting.
constexpr int32_t kBroadcasterRole = 1;

bool emptyText(const char* text) { return text == nullptr || text[0] == '\0'; }
const char* shown(const char* text) { return text != nullptr ? text : "nullptr"; }
const char* shown(bool value) { return value ? "true" : "false"; }
int mapped(int result, int failure) { return result == 0 ? 0 : failure; }

// Traced metadata reports of the process: the first two with their
// arguments, the third as the last.
std::atomic<int> g_metadata_traces{0};

RtcConnectionConfiguration kitConnectionConfiguration() {
  RtcConnectionConfiguration config;
  config.autoSubscribeAudio = false;
  config.autoSubscribeVideo = false;
  config.enableAudioRecordingOrPlayout = true;
  config.maxSendBitrate = -1;
  config.minPort = 0;
  config.maxPort = 0;
  config.audioSubscriptionOptions = AudioSubscriptionOptions();
  config.clientRoleType = 2;
  config.channelProfile = 1;
  config.recvType = 0;
  return config;
}

}  // namespace

MediaPlayerKitImpl::MediaPlayerKitImpl()
    : observers_(commons::ObserverManager<IMediaPlayerObserver>::create(nullptr)),
      anchor_(std::make_shared<Anchor>()) {
  anchor_->kit = this;
}

MediaPlayerKitImpl::~MediaPlayerKitImpl() {
  runOnMajor(QOVIX_FROM_HERE, [this] {
    teardown();
    return 0;
  });
  observers_.reset();
  connection_ = nullptr;
  player_ = nullptr;
}

void MediaPlayerKitImpl::teardown() {
  {
    // Reports still queued on the major worker find no kit.
    std::lock_guard<std::mutex> lock(anchor_->mutex);
    anchor_->kit = nullptr;
  }
  if (player_) {
    player_->unregisterPlayerSourceObserver(this);
    const int stopped = player_->stop();
    if (stopped != 0) {
      commons::log(commons::kLogError, "%s: failed to stop media player source in stop(): %d", kTag,
                   stopped);
    }
  }
  // The local user may outlive the kit (someone else may hold the
  // connection): it must not call a deleted kit.
  dropConnection();
  connection_state_ = KIT_DISCONNECTED;
  player_ = nullptr;
  service_ = nullptr;
}

void MediaPlayerKitImpl::dropConnection() {
  if (!connection_) return;
  if (ILocalUser* user = localUser()) {
    // One registration per published track.
    if (video_published_) user->unregisterLocalUserObserver(this);
    if (audio_published_) user->unregisterLocalUserObserver(this);
  }
  connection_->unregisterObserver(this);
  connection_ = nullptr;
}

void MediaPlayerKitImpl::release(bool sync) {
  QOVIX_API_TRACE(this, "sync: %s", shown(sync));
  delete this;
}

// ---- Initialisation and logs ----

int MediaPlayerKitImpl::initialize(const MediaPlayerKitContext& context) {
  runPlatformStartup();
  // What the kit plays through: the connection's media (its tracks over the
  // source's senders) and a source that decodes files, unless the platform
  // installed one of its own.
  installConnectionMedia();
  if (!mediaNodeMakers().mediaPlayerSource) MediaPlayerSourceFfmpeg::install();
  base::QovixService* service = createQovixService();
  if (service == nullptr) {
    commons::logStartFailure("%s: failed to create qovix service", kTag);
    return kPlayerKitNoService;
  }
  base::QovixServiceConfiguration config;
  config.enableAudioProcessor = true;
  config.enableAudioDevice = true;
  config.enableVideo = false;
  config.context = context.context;
  const int started = service->initialize(config);
  if (started != 0) {
    commons::logStartFailure("%s: failed to initialize qovix service (%d): %s", kTag, started,
                             getQovixSdkErrorDescription(-started));
    return kPlayerKitServiceNotStarted;
  }
  qovix_refptr<MediaPlayerImpl> player = MediaPlayerImpl::Create(MEDIA_PLAYER_SOURCE_DEFAULT);
  player->initialize(service);
  player->registerPlayerSourceObserver(this);
  runOnMajor(QOVIX_FROM_HERE, [&] {
    service_ = service;
    if (player_) player_->unregisterPlayerSourceObserver(this);
    player_ = player;
    return 0;
  });

  const std::string path = commons::joinPath(platform::contextFacts().configDir, "qovixplayer.log");
  commons::log(commons::kLogInfo, "%s: Android log: %s", kTag, path.c_str());
  commons::setLogFile(path.c_str(), kLogFileBytes);
  return 0;
}

int MediaPlayerKitImpl::setLogFile(const char* file_path) {
  QOVIX_API_TRACE(this, "file_path: %s", shown(file_path));
  if (emptyText(file_path)) {
    commons::log(commons::kLogError, "%s: invalid file path in setLogFile()", kTag);
    return kPlayerKitPlayerFailed;
  }
  commons::setLogFile(file_path, kLogFileBytes);
  return 0;
}

int MediaPlayerKitImpl::setLogFilter(unsigned int filter) {
  QOVIX_API_TRACE(this, "filter: %u", filter);
  commons::setLogFilter(filter);
  return 0;
}

// ---- Player operations ----

int MediaPlayerKitImpl::withPlayer(const std::function<int(MediaPlayerImpl*)>& task, int failure) {
  const int result = runOnMajor(QOVIX_FROM_HERE, [&] {
    // A kit whose initialize() failed or never ran has no player.
    if (!player_) return failure;
    return task(player_.get());
  });
  return mapped(result, failure);
}

int MediaPlayerKitImpl::open(const char* url, int64_t start_pos) {
  QOVIX_API_TRACE(this, "url: %s, start_pos: %lld", shown(url), static_cast<long long>(start_pos));
  if (emptyText(url)) {
    commons::log(commons::kLogError, "%s: invalid URL in open()", kTag);
    return kPlayerKitArgumentRefused;
  }
  if (start_pos < 0) {
    commons::log(commons::kLogError, "%s: negative start pos in open(): %lld", kTag,
                 static_cast<long long>(start_pos));
    return kPlayerKitArgumentRefused;
  }
  return withPlayer([&](MediaPlayerImpl* p) { return p->open(url, start_pos); },
                    kPlayerKitPlayerFailed);
}

int MediaPlayerKitImpl::play() {
  QOVIX_API_TRACE(this, nullptr);
  return withPlayer([](MediaPlayerImpl* p) { return p->play(); }, kPlayerKitPlayerFailed);
}

int MediaPlayerKitImpl::pause() {
  QOVIX_API_TRACE(this, nullptr);
  return withPlayer([](MediaPlayerImpl* p) { return p->pause(); }, kPlayerKitPlayerFailed);
}

int MediaPlayerKitImpl::stop() {
  QOVIX_API_TRACE(this, nullptr);
  return mapped(runOnMajor(QOVIX_FROM_HERE,
                           [this] {
                             if (!player_) return 0;
                             const int stopped = player_->stop();
                             if (stopped != 0) {
                               commons::log(commons::kLogError,
                                            "%s: failed to stop media player source in stop(): %d",
                                            kTag, stopped);
                             }
                             return stopped;
                           }),
                kPlayerKitPlayerFailed);
}

int MediaPlayerKitImpl::seek(int64_t new_pos_ms) {
  QOVIX_API_TRACE(this, "new_pos_ms: %lld", static_cast<long long>(new_pos_ms));
  if (new_pos_ms < 0) {
    commons::log(commons::kLogError, "%s: negative new pos in seek(): %lld", kTag,
                 static_cast<long long>(new_pos_ms));
    return kPlayerKitArgumentRefused;
  }
  return withPlayer([&](MediaPlayerImpl* p) { return p->seek(new_pos_ms); },
                    kPlayerKitPlayerFailed);
}

int MediaPlayerKitImpl::mute(bool mute) {
  QOVIX_API_TRACE(this, "mute: %s", shown(mute));
  return withPlayer([&](MediaPlayerImpl* p) { return p->mute(mute); }, kPlayerKitVolumeRefused);
}

int MediaPlayerKitImpl::getMute(bool& mute) {
  QOVIX_API_TRACE(this, nullptr);
  return withPlayer([&](MediaPlayerImpl* p) { return p->getMute(mute); }, kPlayerKitVolumeRefused);
}

int MediaPlayerKitImpl::adjustPlayoutVolume(int volume) {
  QOVIX_API_TRACE(this, "volume: %d", volume);
  return withPlayer([&](MediaPlayerImpl* p) { return p->adjustPlayoutVolume(volume); },
                    kPlayerKitVolumeRefused);
}

int MediaPlayerKitImpl::getPlayoutVolume(int& volume) {
  QOVIX_API_TRACE(this, nullptr);
  return withPlayer([&](MediaPlayerImpl* p) { return p->getPlayoutVolume(volume); },
                    kPlayerKitVolumeRefused);
}

int MediaPlayerKitImpl::adjustPublishSignalVolume(int volume) {
  QOVIX_API_TRACE(this, "volume: %d", volume);
  if (volume < 0) {
    commons::log(commons::kLogError, "%s: negative volume in adjustPublishSignalVolume()", kTag);
    return kPlayerKitArgumentRefused;
  }
  return withPlayer([&](MediaPlayerImpl* p) { return p->adjustPublishSignalVolume(volume); },
                    kPlayerKitVolumeRefused);
}

int MediaPlayerKitImpl::getDuration(int64_t& duration) {
  QOVIX_API_TRACE(this, nullptr);
  return withPlayer([&](MediaPlayerImpl* p) { return p->getDuration(duration); },
                    kPlayerKitPlayerFailed);
}

int MediaPlayerKitImpl::getPlayPosition(int64_t& pos) {
  QOVIX_API_TRACE(this, nullptr);
  return withPlayer([&](MediaPlayerImpl* p) { return p->getPlayPosition(pos); },
                    kPlayerKitPlayerFailed);
}

int MediaPlayerKitImpl::getStreamCount(int64_t& count) {
  QOVIX_API_TRACE(this, nullptr);
  return withPlayer([&](MediaPlayerImpl* p) { return p->getStreamCount(count); },
                    kPlayerKitPlayerFailed);
}

int MediaPlayerKitImpl::getStreamInfo(int64_t index, media::base::MediaStreamInfo* info) {
  QOVIX_API_TRACE(this, "index: %lld, info: %p", static_cast<long long>(index),
                  static_cast<void*>(info));
  if (index < 0) {
    commons::log(commons::kLogError, "%s: negative index in getStreamInfo()", kTag);
    return kPlayerKitArgumentRefused;
  }
  if (info == nullptr) {
    commons::log(commons::kLogError, "%s: nullptr stream info in getStreamInfo()", kTag);
    return kPlayerKitArgumentRefused;
  }
  return withPlayer([&](MediaPlayerImpl* p) { return p->getStreamInfo(index, info); },
                    kPlayerKitPlayerFailed);
}

media::base::MEDIA_PLAYER_STATE MediaPlayerKitImpl::getState() {
  QOVIX_API_TRACE(this, nullptr);
  media::base::MEDIA_PLAYER_STATE state = media::base::PLAYER_IDLE;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    if (player_) state = player_->getState();
    return 0;
  });
  return state;
}

int MediaPlayerKitImpl::setView(void* view) {
  QOVIX_API_TRACE(this, "view: %p", view);
  if (view == nullptr) {
    commons::log(commons::kLogError, "%s: nullptr view in setView()", kTag);
    return kPlayerKitArgumentRefused;
  }
  // What the player made of the view is not the application's concern.
  withPlayer([&](MediaPlayerImpl* p) { return p->setView(view); }, kPlayerKitPlayerFailed);
  return 0;
}

int MediaPlayerKitImpl::setRenderMode(int render_mode) {
  QOVIX_API_TRACE(this, "render_mode: %d", render_mode);
  withPlayer([&](MediaPlayerImpl* p) { return p->setRenderMode(render_mode); },
             kPlayerKitPlayerFailed);
  return 0;
}

int MediaPlayerKitImpl::registerPlayerObserver(IMediaPlayerObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer != nullptr) observers_->addObserver(observer);
  return 0;
}

int MediaPlayerKitImpl::unregisterPlayerObserver(IMediaPlayerObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  // A null observer clears every registration.
  observers_->removeObserver(observer);
  return 0;
}

int MediaPlayerKitImpl::registerVideoFrameObserver(IVideoFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  return withPlayer([&](MediaPlayerImpl* p) { return p->registerVideoFrameObserver(observer); },
                    kPlayerKitPlayerFailed);
}

int MediaPlayerKitImpl::unregisterVideoFrameObserver(IVideoFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  return withPlayer([&](MediaPlayerImpl* p) { return p->unregisterVideoFrameObserver(observer); },
                    kPlayerKitPlayerFailed);
}

int MediaPlayerKitImpl::registerAudioFrameObserver(IAudioFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  return withPlayer([&](MediaPlayerImpl* p) { return p->registerAudioFrameObserver(observer); },
                    kPlayerKitPlayerFailed);
}

int MediaPlayerKitImpl::unregisterAudioFrameObserver(IAudioFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  return withPlayer([&](MediaPlayerImpl* p) { return p->unregisterAudioFrameObserver(observer); },
                    kPlayerKitPlayerFailed);
}

int MediaPlayerKitImpl::changePlaybackSpeed(media::base::MEDIA_PLAYER_PLAYBACK_SPEED speed) {
  QOVIX_API_TRACE(this, "speed: %d", static_cast<int>(speed));
  return withPlayer([&](MediaPlayerImpl* p) { return p->changePlaybackSpeed(speed); },
                    kPlayerKitPlayerFailed);
}

int MediaPlayerKitImpl::selectAudioTrack(int index) {
  QOVIX_API_TRACE(this, "index: %d", index);
  if (index < 0) {
    commons::log(commons::kLogError, "%s: negative index in selectAudioTrack()", kTag);
    return kPlayerKitArgumentRefused;
  }
  return withPlayer([&](MediaPlayerImpl* p) { return p->selectAudioTrack(index); },
                    kPlayerKitPlayerFailed);
}

int MediaPlayerKitImpl::setPlayerOption(const char* key, int value) {
  QOVIX_API_TRACE(this, "key: %s, value: %d", shown(key), value);
  if (emptyText(key)) {
    commons::log(commons::kLogError, "%s: invalid key in setPlayerOption()", kTag);
    return kPlayerKitArgumentRefused;
  }
  return withPlayer([&](MediaPlayerImpl* p) { return p->setPlayerOption(key, value); },
                    kPlayerKitVolumeRefused);
}

int MediaPlayerKitImpl::takeScreenshot(const char* file_name) {
  QOVIX_API_TRACE(this, "file_name: %s", shown(file_name));
  if (emptyText(file_name)) {
    commons::log(commons::kLogError, "%s: invalid file name in takeScreenshot()", kTag);
    return kPlayerKitArgumentRefused;
  }
  return withPlayer([&](MediaPlayerImpl* p) { return p->takeScreenshot(file_name); },
                    kPlayerKitVolumeRefused);
}

int MediaPlayerKitImpl::selectInternalSubtitle(int index) {
  QOVIX_API_TRACE(this, "index: %d", index);
  if (index < 0) {
    commons::log(commons::kLogError, "%s: negative index in selectInternalSubtitle()", kTag);
    return kPlayerKitArgumentRefused;
  }
  return withPlayer([&](MediaPlayerImpl* p) { return p->selectInternalSubtitle(index); },
                    kPlayerKitVolumeRefused);
}

int MediaPlayerKitImpl::setExternalSubtitle(const char* url) {
  QOVIX_API_TRACE(this, "url: %s", shown(url));
  if (emptyText(url)) {
    commons::log(commons::kLogError, "%s: invalid URL in setExternalSubtitle()", kTag);
    return kPlayerKitArgumentRefused;
  }
  return withPlayer([&](MediaPlayerImpl* p) { return p->setExternalSubtitle(url); },
                    kPlayerKitVolumeRefused);
}

// ---- Connection and publishing ----

int32_t MediaPlayerKitImpl::connectionState() {
  int32_t state = KIT_DISCONNECTED;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    state = connection_state_;
    return 0;
  });
  return state;
}

ILocalUser* MediaPlayerKitImpl::localUser() {
  auto* impl = dynamic_cast<RtcConnectionImpl*>(connection_.get());
  IConnectionLocalUser* user = impl != nullptr ? impl->getLocalUser() : nullptr;
  return user != nullptr ? user->localUser() : nullptr;
}

int MediaPlayerKitImpl::connect(const char* token, const char* channel_id, user_id_t user_id) {
  QOVIX_API_TRACE(this, "token: %s, chan_id: %s user_id: %s", shown(token), shown(channel_id),
                  shown(user_id));
  const int result =
      runOnMajor(QOVIX_FROM_HERE, [&] { return connectTask(token, channel_id, user_id); });
  return mapped(result, kPlayerKitPlayerFailed);
}

int MediaPlayerKitImpl::connectTask(const char* token, const char* channel_id, user_id_t user_id) {
  if (connection_) {
    commons::log(commons::kLogError, "%s: already have RTC connection in connect()", kTag);
    return kPlayerKitPlayerFailed;
  }
  if (connection_state_ != KIT_DISCONNECTED) {
    commons::log(commons::kLogError, "%s: RTC connection state is not disconnected in connect()",
                 kTag);
    return kPlayerKitPlayerFailed;
  }
  connection_ =
      service_ != nullptr ? service_->createRtcConnection(kitConnectionConfiguration()) : nullptr;
  if (!connection_) {
    commons::log(commons::kLogError, "%s: failed to create RTC connection in connect()", kTag);
    return kPlayerKitPlayerFailed;
  }
  if (connection_->registerObserver(this) != 0) {
    connection_ = nullptr;
    connection_state_ = KIT_DISCONNECTED;
    commons::log(commons::kLogError,
                 "%s: failed to register observer to RTC connection in connect()", kTag);
    return kPlayerKitPlayerFailed;
  }
  if (ILocalUser* user = localUser()) user->setUserRole(kBroadcasterRole);
  if (connection_->connect(token, channel_id, user_id) == 0) {
    connection_state_ = KIT_CONNECTING;
    return 0;
  }
  connection_->unregisterObserver(this);
  connection_ = nullptr;
  connection_state_ = KIT_DISCONNECTED;
  commons::log(commons::kLogError, "%s: failed to connect to RTC connection in connect()", kTag);
  return kPlayerKitPlayerFailed;
}

int MediaPlayerKitImpl::disconnect() {
  QOVIX_API_TRACE(this, nullptr);
  return runOnMajor(QOVIX_FROM_HERE, [this] { return disconnectTask(); });
}

int MediaPlayerKitImpl::disconnectTask() {
  // Everything published leaves while the connection is still there.
  publish_video_ = false;
  publish_audio_ = false;
  updatePublishing();
  if (!connection_) {
    commons::log(commons::kLogError, "%s: no RTC connection in disconnect()", kTag);
    return kPlayerKitNotConnected;
  }
  if (connection_state_ != KIT_CONNECTED) {
    commons::log(commons::kLogError, "%s: RTC connection state is not connected in disconnect()",
                 kTag);
    return kPlayerKitNotConnected;
  }
  if (connection_->disconnect() != 0) {
    commons::log(commons::kLogError, "%s: failed to disconnect to RTC connection in disconnect()",
                 kTag);
    return kPlayerKitPlayerFailed;
  }
  connection_state_ = KIT_DISCONNECTING;
  return 0;
}

void MediaPlayerKitImpl::updatePublishing() {
  if (!player_) return;
  ILocalUser* user = connection_ ? localUser() : nullptr;
  if (qovix_refptr<ILocalVideoTrack> track = player_->getVideoTrack()) {
    if (publish_video_ && !video_published_ && user != nullptr) {
      track->setEnabled(true);
      user->registerLocalUserObserver(this);
      user->publishVideo(track);
      video_published_ = true;
    } else if (!publish_video_ && video_published_ && user != nullptr) {
      track->setEnabled(false);
      user->unpublishVideo(track);
      user->unregisterLocalUserObserver(this);
      video_published_ = false;
    }
  }
  if (qovix_refptr<ILocalAudioTrack> track = player_->getAudioTrack()) {
    if (publish_audio_ && !audio_published_ && user != nullptr) {
      track->setEnabled(true);
      user->registerLocalUserObserver(this);
      user->publishAudio(track);
      audio_published_ = true;
    } else if (!publish_audio_ && audio_published_ && user != nullptr) {
      track->setEnabled(false);
      user->unpublishAudio(track);
      user->unregisterLocalUserObserver(this);
      audio_published_ = false;
    }
  }
}

int MediaPlayerKitImpl::publishVideo() {
  QOVIX_API_TRACE(this, nullptr);
  return runOnMajor(QOVIX_FROM_HERE, [this] {
    publish_video_ = true;
    updatePublishing();
    return 0;
  });
}

int MediaPlayerKitImpl::unpublishVideo() {
  QOVIX_API_TRACE(this, nullptr);
  return runOnMajor(QOVIX_FROM_HERE, [this] {
    publish_video_ = false;
    updatePublishing();
    return 0;
  });
}

int MediaPlayerKitImpl::publishAudio() {
  QOVIX_API_TRACE(this, nullptr);
  return runOnMajor(QOVIX_FROM_HERE, [this] {
    publish_audio_ = true;
    updatePublishing();
    return 0;
  });
}

int MediaPlayerKitImpl::unpublishAudio() {
  QOVIX_API_TRACE(this, nullptr);
  return runOnMajor(QOVIX_FROM_HERE, [this] {
    publish_audio_ = false;
    updatePublishing();
    return 0;
  });
}

// ---- Reports ----

void MediaPlayerKitImpl::relay(std::function<void(MediaPlayerKitImpl*)> task) {
  // Posted, not waited for: the major worker may be releasing this kit and
  // waiting on the reporting worker.
  std::weak_ptr<Anchor> weak = anchor_;
  auto run = [weak, task = std::move(task)] {
    std::shared_ptr<Anchor> anchor = weak.lock();
    if (!anchor) return;
    MediaPlayerKitImpl* kit = nullptr;
    {
      std::lock_guard<std::mutex> lock(anchor->mutex);
      kit = anchor->kit;
    }
    // The teardown clears the anchor on this worker, so a kit found here
    // lives until the task ends.
    if (kit != nullptr) task(kit);
  };
  std::shared_ptr<commons::BaseWorker> major = processMajorWorker();
  if (!major) {
    run();
  } else if (major->asyncCall(QOVIX_FROM_HERE, std::move(run)) != 0) {
    commons::log(commons::kLogError, "%s: failed to post a report to the major worker", kTag);
  }
}

void MediaPlayerKitImpl::notifyObservers(std::function<void(IMediaPlayerObserver*)> call) {
  std::shared_ptr<commons::BaseWorker> callback = commons::processCallbackWorker();
  std::weak_ptr<commons::ObserverManager<IMediaPlayerObserver>> weak = observers_;
  auto run = [weak, call = std::move(call)] {
    if (auto observers = weak.lock()) observers->notify(call);
  };
  if (!callback || callback->asyncCall(QOVIX_FROM_HERE, std::move(run)) != 0) {
    commons::log(commons::kLogError, "%s: failed to post task to callback worker",
                 "[MODULE_RTC_CB]");
  }
}

void MediaPlayerKitImpl::onPlayerSourceStateChanged(media::base::MEDIA_PLAYER_STATE state,
                                                    media::base::MEDIA_PLAYER_ERROR error) {
  relay([state, error](MediaPlayerKitImpl* kit) {
    // The tracks exist once the media opens: publish what was asked for
    // before the application hears of it.
    if (state == media::base::PLAYER_OPENING) kit->updatePublishing();
    kit->notifyObservers(
        [state, error](IMediaPlayerObserver* o) { o->onPlayerStateChanged(state, error); });
  });
}

void MediaPlayerKitImpl::onPositionChanged(int64_t position) {
  if (position < 0) {
    commons::log(commons::kLogError, "%s: negative pos in onPositionChanged()", kTag);
    return;
  }
  relay([position](MediaPlayerKitImpl* kit) {
    kit->notifyObservers([position](IMediaPlayerObserver* o) { o->onPositionChanged(position); });
  });
}

void MediaPlayerKitImpl::onPlayerEvent(int event) {
  relay([event](MediaPlayerKitImpl* kit) {
    kit->notifyObservers([event](IMediaPlayerObserver* o) { o->onPlayerEvent(event); });
  });
}

void MediaPlayerKitImpl::onMetaData(const void* data, int length) {
  const int traced = g_metadata_traces.fetch_add(1);
  if (traced < 2) {
    QOVIX_API_TRACE_CALLBACK("onMetaData", this, "data: %p, length: %d", data, length);
  } else if (traced == 2) {
    QOVIX_API_TRACE_CALLBACK("onMetaData", this, "... (ignore to avoid too many logs)");
  }
  if (data == nullptr || length <= 0) {
    commons::log(commons::kLogError, "%s: invalid arguments in onMetaData()", kTag);
    return;
  }
  auto copy =
      std::make_shared<std::string>(static_cast<const char*>(data), static_cast<size_t>(length));
  relay([copy, length](MediaPlayerKitImpl* kit) {
    kit->notifyObservers(
        [copy, length](IMediaPlayerObserver* o) { o->onMetaData(1, copy->data(), length); });
  });
}

void MediaPlayerKitImpl::onCompleted() {
  relay([](MediaPlayerKitImpl* kit) {
    kit->notifyObservers([](IMediaPlayerObserver* o) { o->onCompleted(); });
  });
}

void MediaPlayerKitImpl::onConnected(const TConnectionInfo& info, int reason) {
  (void)info;
  QOVIX_API_TRACE_CALLBACK("onConnected", this, "reason: %d", reason);
  relay([](MediaPlayerKitImpl* kit) {
    kit->connection_state_ = KIT_CONNECTED;
    kit->updatePublishing();
  });
}

void MediaPlayerKitImpl::onDisconnected(const TConnectionInfo& info, int reason) {
  (void)info;
  QOVIX_API_TRACE_CALLBACK("onDisconnected", this, "reason: %d", reason);
  relay([](MediaPlayerKitImpl* kit) {
    // The local user leaves with the connection: what it published is
    // gone, so the next connection publishes what is still asked for.
    kit->dropConnection();
    kit->video_published_ = false;
    kit->audio_published_ = false;
    kit->connection_state_ = KIT_DISCONNECTED;
  });
}

void MediaPlayerKitImpl::onAudioTrackPublishSuccess(ILocalAudioTrack* track) {
  (void)track;
  QOVIX_API_TRACE_CALLBACK("onAudioTrackPublishSuccess", this, nullptr);
  relay([](MediaPlayerKitImpl* kit) {
    kit->notifyObservers([](IMediaPlayerObserver* o) { o->onPlayerEvent(kAudioPublishedEvent); });
  });
}

void MediaPlayerKitImpl::onVideoTrackPublishSuccess(const qovix_refptr<ILocalVideoTrack>& track,
                                                    int elapsed) {
  (void)track;
  QOVIX_API_TRACE_CALLBACK("onVideoTrackPublishSuccess", this, "elapsed: %d", elapsed);
  relay([](MediaPlayerKitImpl* kit) {
    kit->notifyObservers([](IMediaPlayerObserver* o) { o->onPlayerEvent(kVideoPublishedEvent); });
  });
}

}  // namespace rtc
}  // namespace qovix

qovix::rtc::IMediaPlayerKit* createQovixMediaPlayerKit() {
  return new qovix::rtc::MediaPlayerKitImpl();
}
