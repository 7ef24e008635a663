#include "sek_sdk/src/main/engine/media_player_manager.h"

#include <utility>

#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "[MPM]";

commons::Mutex g_engine_maker_mutex;
MediaPlayerMaker& engineMaker() {
  static MediaPlayerMaker* maker = new MediaPlayerMaker();
  return *maker;
}

}  // namespace

void setEngineMediaPlayerMaker(MediaPlayerMaker maker) {
  commons::MutexLock lock(&g_engine_maker_mutex);
  engineMaker() = std::move(maker);
}

MediaPlayerMaker engineMediaPlayerMaker() {
  commons::MutexLock lock(&g_engine_maker_mutex);
  return engineMaker();
}

// Hands one player's frames to the manager's frame observer.
class MediaPlayerManager::Forwarder : public IMediaPlayerFrameSink {
 public:
  Forwarder(MediaPlayerManager* manager, int player_id)
      : manager_(manager), player_id_(player_id) {}
  void onPlayerVideoFrame(const media::base::VideoFrame& frame) override {
    manager_->forwardFrame(player_id_, frame);
  }

 private:
  MediaPlayerManager* manager_;
  const int player_id_;
};

MediaPlayerManager::MediaPlayerManager(MediaPlayerMaker maker, bool pass_through)
    : pass_through_(pass_through),
      maker_(std::move(maker)),
      observers_(commons::ObserverManager<IRtcEngineEventHandler>::create()) {}

std::shared_ptr<MediaPlayerManager> MediaPlayerManager::create(MediaPlayerMaker maker,
                                                               IRtcEngineEventHandler* handler,
                                                               bool pass_through) {
  std::shared_ptr<MediaPlayerManager> manager(
      new MediaPlayerManager(std::move(maker), pass_through));
  if (handler != nullptr) manager->observers_->addObserver(handler);
  qovix_refptr<IMediaPlayer> mixing = manager->createMediaPlayer(0, true);
  runOnMajor(QOVIX_FROM_HERE, [&] {
    if (mixing) {
      manager->mixing_player_ = mixing;
      manager->mixing_player_id_ = mixing->getSourceId();
    }
    return 0;
  });
  if (mixing) mixing->registerPlayerSourceObserver(manager.get());
  return manager;
}

MediaPlayerManager::~MediaPlayerManager() {
  // No report of the mixing player may reach a manager going away.
  if (mixing_player_) mixing_player_->unregisterPlayerSourceObserver(this);
  observers_->removeObserver(nullptr);
  runOnMajor(QOVIX_FROM_HERE, [this] {
    static_cast<void>(unloadAllEffects());
    while (!players_.empty()) {
      qovix_refptr<IMediaPlayer> player = players_.begin()->second.player;
      destroyMediaPlayer(player);
    }
    mixing_player_ = nullptr;
    return 0;
  });
}

MediaPlayerManager::Entry* MediaPlayerManager::find(int player_id) {
  auto it = players_.find(player_id);
  return it != players_.end() ? &it->second : nullptr;
}

qovix_refptr<IMediaPlayer> MediaPlayerManager::createMediaPlayer(int type, bool without_forwarder) {
  qovix_refptr<IMediaPlayer> made;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    if (!maker_) return 0;
    made = maker_(type);
    if (!made) return 0;
    Entry entry;
    entry.player = made;
    const int id = made->getSourceId();
    if (!without_forwarder) {
      entry.forwarder = std::make_unique<Forwarder>(this, id);
      made->registerFrameSink(entry.forwarder.get());
    }
    Entry* old = find(id);
    if (old != nullptr && old->forwarder) old->player->unregisterFrameSink(old->forwarder.get());
    players_[id] = std::move(entry);
    return 0;
  });
  return made;
}

qovix_refptr<IMediaPlayer> MediaPlayerManager::getPlayer(int player_id) {
  qovix_refptr<IMediaPlayer> player;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    Entry* entry = find(player_id);
    if (entry != nullptr) player = entry->player;
    return 0;
  });
  return player;
}

qovix_refptr<IMediaPlayerSource> MediaPlayerManager::getMediaPlayer(int player_id) {
  return getPlayer(player_id);
}

int MediaPlayerManager::destroyMediaPlayer(const qovix_refptr<IMediaPlayer>& player) {
  if (!player) return 0;
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    const int id = player->getSourceId();
    if (id == mixing_player_id_) {
      commons::log(commons::kLogWarning, "%s: Destroy audio mixing media player.", kTag);
    }
    auto it = players_.find(id);
    if (it == players_.end()) return 0;
    if (it->second.forwarder) it->second.player->unregisterFrameSink(it->second.forwarder.get());
    it->second.player->stop();
    players_.erase(it);
    return 0;
  });
}

qovix_refptr<ILocalAudioTrack> MediaPlayerManager::getMediaPlayerAudioTrack(int player_id) {
  qovix_refptr<ILocalAudioTrack> track;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    Entry* entry = find(player_id);
    if (entry != nullptr) track = entry->player->localAudioTrack();
    return 0;
  });
  return track;
}

qovix_refptr<ILocalVideoTrack> MediaPlayerManager::getMediaPlayerVideoTrack(int player_id) {
  qovix_refptr<ILocalVideoTrack> track;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    Entry* entry = find(player_id);
    if (entry != nullptr) track = entry->player->localVideoTrack();
    return 0;
  });
  return track;
}

bool MediaPlayerManager::isMediaPlayerAudioPublished(int player_id) {
  return runOnMajor(QOVIX_FROM_HERE, [&] {
           Entry* entry = find(player_id);
           return entry != nullptr && entry->audioPublished ? 1 : 0;
         }) == 1;
}

bool MediaPlayerManager::isMediaPlayerVideoPublished(int player_id) {
  return runOnMajor(QOVIX_FROM_HERE, [&] {
           Entry* entry = find(player_id);
           return entry != nullptr && entry->videoPublished ? 1 : 0;
         }) == 1;
}

int MediaPlayerManager::setMediaPlayerAudioPublished(int player_id) {
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    Entry* entry = find(player_id);
    if (entry == nullptr) return errorResult(kErrFailed);
    entry->audioPublished = true;
    return 0;
  });
}

int MediaPlayerManager::clearMediaPlayerAudioPublished(int player_id) {
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    Entry* entry = find(player_id);
    if (entry == nullptr) return errorResult(kErrFailed);
    entry->audioPublished = false;
    return 0;
  });
}

int MediaPlayerManager::setMediaPlayerVideoPublished(int player_id) {
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    Entry* entry = find(player_id);
    if (entry == nullptr || !entry->player->localVideoTrack()) return errorResult(kErrFailed);
    entry->videoPublished = true;
    return 0;
  });
}

int MediaPlayerManager::clearMediaPlayerVideoPublished(int player_id) {
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    Entry* entry = find(player_id);
    if (entry == nullptr || !entry->player->localVideoTrack()) return errorResult(kErrFailed);
    entry->videoPublished = false;
    return 0;
  });
}

void MediaPlayerManager::setVideoFrameObserver(IVideoFrameObserver* observer) {
  commons::MutexLock lock(&frame_mutex_);
  frame_observer_ = observer;
}

void MediaPlayerManager::forwardFrame(int player_id, const media::base::VideoFrame& frame) {
  commons::MutexLock lock(&frame_mutex_);
  if (frame_observer_ == nullptr) return;
  // The player's id travels as the track id of the frame's track record.
  VideoTrackInfo info;
  info.trackId = player_id;
  frame_observer_->onFrame(frame, info);
}

void MediaPlayerManager::notifyObservers(const commons::Location& location,
                                         std::function<void(IRtcEngineEventHandler*)> event) {
  if (observers_->asyncNotify(location, std::move(event)) != 0) {
    commons::log(commons::kLogError, "%s: failed to post task to callback worker",
                 "[MODULE_RTC_CB]");
  }
}

}  // namespace rtc
}  // namespace qovix
