// The media player manager's audio effects: one player per sound id, opened
// by a preload and played, paused, resumed and unloaded by sound id.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/main/engine/media_player_manager.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "[MPM]";

bool onMajorWorker() {
  std::shared_ptr<commons::BaseWorker> major = processMajorWorker();
  return major && major->onOwnThread();
}

// Runs `task` on the major worker without waiting (inline without one).
void postToMajor(const commons::Location& location, std::function<void()> task) {
  std::shared_ptr<commons::BaseWorker> major = processMajorWorker();
  if (!major) {
    task();
    return;
  }
  if (major->asyncCall(location, std::move(task)) != 0) {
    commons::log(commons::kLogWarning, "%s: effect report lost: major worker gone", kTag);
  }
}

}  // namespace

// One effect player's observer. Its reports arrive on the callback worker
// and are posted to the major worker; the open report also wakes a preload
// waiting on another thread.
class MediaPlayerManager::EffectPlayerObserver : public IMediaPlayerSourceObserver {
 public:
  EffectPlayerObserver(int player_id, std::weak_ptr<MediaPlayerManager> manager)
      : player_id_(player_id), manager_(std::move(manager)) {}

  void onPlayerSourceStateChanged(media::base::MEDIA_PLAYER_STATE state,
                                  media::base::MEDIA_PLAYER_ERROR error) override {
    if (state == media::base::PLAYER_OPENED) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        open_result_ = error;
        signalled_ = true;
      }
      opened_.notify_all();
      int64_t loop_count = 0;
      if (takePendingPlay(&loop_count)) {
        std::weak_ptr<MediaPlayerManager> weak = manager_;
        const int id = player_id_;
        const int result = error;
        postToMajor(QOVIX_FROM_HERE, [weak, id, loop_count, result] {
          if (auto manager = weak.lock()) manager->playAfterOpen(id, loop_count, result);
        });
      }
    } else if (state == media::base::PLAYER_STOPPED) {
      std::weak_ptr<MediaPlayerManager> weak = manager_;
      const int id = player_id_;
      postToMajor(QOVIX_FROM_HERE, [weak, id] {
        if (auto manager = weak.lock()) manager->effectFinished(id);
      });
    }
  }
  void onPositionChanged(int64_t) override {}
  void onCompleted() override {}

  // The open result, or PLAYER_ERROR_INTERNAL (-2) when no report came within
  // `timeout_ms`; a successful wait consumes the signal.
  int waitOpened(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!opened_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [this] { return signalled_; })) {
      return open_result_;
    }
    signalled_ = false;
    return open_result_;
  }
  // Asks for a play once the coming open report arrives.
  void setPendingPlay(int64_t loop_count) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_play_ = true;
    pending_loop_count_ = loop_count;
  }
  bool takePendingPlay(int64_t* loop_count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_play_) return false;
    pending_play_ = false;
    *loop_count = pending_loop_count_;
    return true;
  }

 private:
  const int player_id_;
  const std::weak_ptr<MediaPlayerManager> manager_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool signalled_ = false;
  // The player's own error until a report comes.
  int open_result_ = media::base::PLAYER_ERROR_INTERNAL;
  bool pending_play_ = false;
  int64_t pending_loop_count_ = 0;
};

int MediaPlayerManager::getEffectPlayerId(int sound_id) {
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    auto it = sounds_.find(sound_id);
    return it != sounds_.end() ? it->second.playerId : -1;
  });
}

std::string MediaPlayerManager::getEffectFilePath(int sound_id) {
  std::string path;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    auto it = sounds_.find(sound_id);
    if (it != sounds_.end()) path = it->second.filePath;
    return 0;
  });
  return path;
}

int MediaPlayerManager::findSoundIdByPlayerId(int player_id) {
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    for (const auto& sound : sounds_) {
      if (sound.second.playerId == player_id) return sound.first;
    }
    return -1;
  });
}

void MediaPlayerManager::listSoundIds(std::vector<int>& ids) {
  runOnMajor(QOVIX_FROM_HERE, [&] {
    for (const auto& sound : sounds_) ids.push_back(sound.first);
    return 0;
  });
}

Status MediaPlayerManager::preloadEffect(int sound_id, const char* file_path) {
  if (onMajorWorker()) {
    // Its wait for the open report would block the worker that report
    // needs.
    commons::log(commons::kLogError, "%s: preloadEffect refused on the major worker", kTag);
    return kErrFailed;
  }
  if (getEffectPlayerId(sound_id) != -1) {
    commons::log(commons::kLogWarning, "%s: soundId:%d already preload effect", kTag, sound_id);
    return Status::ok();
  }
  const std::string path = file_path != nullptr ? file_path : "";
  std::shared_ptr<EffectPlayerObserver> observer;
  bool made = false;
  const Status opened = statusOnMajor(QOVIX_FROM_HERE, [&]() -> Status {
    if (static_cast<int>(sounds_.size()) >= kMaxEffects) {
      commons::log(commons::kLogWarning, "%s: preloadEffect: already %d effects", kTag,
                   kMaxEffects);
      return kErrFailed;
    }
    qovix_refptr<IMediaPlayer> player = createMediaPlayer(0, true);
    if (!player) {
      commons::log(commons::kLogWarning, "%s: create media player source failed", kTag);
      return kErrFailed;
    }
    made = true;
    const int id = player->getSourceId();
    sounds_[sound_id] = Sound{id, path};
    observer = std::make_shared<EffectPlayerObserver>(id, weak_from_this());
    effect_observers_[id] = observer;
    player->registerPlayerSourceObserver(observer.get());
    const int result = player->open(path.c_str(), 0);
    if (result != 0) {
      commons::log(commons::kLogWarning, "%s: open file call %s failed", kTag, path.c_str());
    }
    return Status::fromResult(result);
  });
  if (!opened.isOk()) {
    // Its own answer is the open's; the unload only clears what it made.
    if (made) static_cast<void>(unloadEffect(sound_id));
    return opened;
  }
  const int result = observer->waitOpened(effect_open_wait_ms_.load());
  if (result != 0) {
    commons::log(commons::kLogWarning,
                 "%s: preloadEffect open file %s failed, open_completed_err %d ", kTag,
                 path.c_str(), result);
    static_cast<void>(unloadEffect(sound_id));
    return kErrFailed;
  }
  return Status::ok();
}

Status MediaPlayerManager::playEffect(int sound_id, int loop_count, double pitch, double pan,
                                      int gain) {
  (void)pitch;
  (void)pan;
  return statusOnMajor(QOVIX_FROM_HERE, [&]() -> Status {
    auto sound = sounds_.find(sound_id);
    const int id = sound != sounds_.end() ? sound->second.playerId : -1;
    Entry* entry = find(id);
    if (entry == nullptr || !entry->player) {
      commons::log(commons::kLogWarning,
                   "%s: playEffect no media player soundId:%d sourceId:%d found", kTag, sound_id,
                   id);
      return kErrFailed;
    }
    IMediaPlayer* player = entry->player.get();
    player->mute(false);
    player->adjustPublishSignalVolume(gain);
    player->adjustPlayoutVolume(gain);
    const int state = player->getState();
    if (state == media::base::PLAYER_PLAYING) return Status::ok();
    if (state == media::base::PLAYER_IDLE || state == media::base::PLAYER_STOPPED) {
      auto observer = effect_observers_.find(id);
      if (observer != effect_observers_.end()) {
        // Played when the open report arrives: waiting for it here would
        // hold the major worker.
        observer->second->setPendingPlay(loop_count);
        if (player->open(sound->second.filePath.c_str(), 0) == 0) return Status::ok();
        int64_t unused = 0;
        observer->second->takePendingPlay(&unused);
        commons::log(commons::kLogWarning, "%s: playEffect open failed %d", kTag, id);
      }
    }
    player->setLoopCount(loop_count);
    return Status::fromResult(player->play());
  });
}

void MediaPlayerManager::playAfterOpen(int player_id, int64_t loop_count, int error) {
  Entry* entry = find(player_id);
  if (entry == nullptr || !entry->player) return;
  if (error != 0) {
    commons::log(commons::kLogWarning, "%s: playEffect open failed %d", kTag, player_id);
    return;
  }
  entry->player->setLoopCount(loop_count);
  entry->player->play();
}

void MediaPlayerManager::effectFinished(int player_id) {
  const int sound_id = findSoundIdByPlayerId(player_id);
  if (sounds_.find(sound_id) == sounds_.end()) return;
  notifyObservers(QOVIX_FROM_HERE,
                  [sound_id](IRtcEngineEventHandler* h) { h->onAudioEffectFinished(sound_id); });
  if (effect_finished_) effect_finished_(sound_id);
}

Status MediaPlayerManager::pauseEffect(int sound_id) {
  return statusOnMajor(QOVIX_FROM_HERE, [&]() -> Status {
    auto sound = sounds_.find(sound_id);
    const int id = sound != sounds_.end() ? sound->second.playerId : -1;
    Entry* entry = find(id);
    if (entry == nullptr || !entry->player) {
      commons::log(commons::kLogWarning, "%s: doAction no media player source %d found", kTag, id);
      return kErrNotReady;
    }
    return Status::fromResult(entry->player->pause());
  });
}

Status MediaPlayerManager::resumeEffect(int sound_id) {
  return statusOnMajor(QOVIX_FROM_HERE, [&]() -> Status {
    auto sound = sounds_.find(sound_id);
    const int id = sound != sounds_.end() ? sound->second.playerId : -1;
    Entry* entry = find(id);
    if (entry == nullptr || !entry->player) {
      commons::log(commons::kLogWarning, "%s: doAction no media player source %d found", kTag, id);
      return kErrNotReady;
    }
    return Status::fromResult(entry->player->resume());
  });
}

Status MediaPlayerManager::pauseAllEffects() {
  std::vector<int> ids;
  listSoundIds(ids);
  // Each effect answers for itself; the call pauses every one it can.
  for (int id : ids) static_cast<void>(pauseEffect(id));
  return Status::ok();
}

Status MediaPlayerManager::resumeAllEffects() {
  std::vector<int> ids;
  listSoundIds(ids);
  for (int id : ids) static_cast<void>(resumeEffect(id));
  return Status::ok();
}

Status MediaPlayerManager::unloadEffect(int sound_id) {
  return statusOnMajor(QOVIX_FROM_HERE, [&]() -> Status {
    auto sound = sounds_.find(sound_id);
    if (sound == sounds_.end()) return kErrNotReady;
    const int id = sound->second.playerId;
    sounds_.erase(sound);
    Entry* entry = find(id);
    if (entry == nullptr || !entry->player) return Status::ok();
    qovix_refptr<IMediaPlayer> player = entry->player;
    auto observer = effect_observers_.find(id);
    if (observer != effect_observers_.end()) {
      player->unregisterPlayerSourceObserver(observer->second.get());
      effect_observers_.erase(observer);
    }
    destroyMediaPlayer(player);
    return Status::ok();
  });
}

Status MediaPlayerManager::unloadAllEffects() {
  return statusOnMajor(QOVIX_FROM_HERE, [&]() -> Status {
    // Each unload of a listed sound finds it.
    while (!sounds_.empty()) static_cast<void>(unloadEffect(sounds_.begin()->first));
    return Status::ok();
  });
}

int MediaPlayerManager::getEffectsVolume() {
  return runOnMajor(QOVIX_FROM_HERE, [&] { return effects_volume_; });
}

Status MediaPlayerManager::setEffectsVolume(int volume) {
  return statusOnMajor(QOVIX_FROM_HERE, [&]() -> Status {
    effects_volume_ = std::min(100, std::max(0, volume));
    for (const auto& sound : sounds_) {
      // A player that is gone logs it; the stored volume is the answer.
      static_cast<void>(setEffectPlayoutVolume(sound.second.playerId, effects_volume_));
      static_cast<void>(setEffectPublishVolume(sound.second.playerId, effects_volume_));
    }
    return Status::ok();
  });
}

Status MediaPlayerManager::setVolumeOfEffect(int sound_id, int volume) {
  return statusOnMajor(QOVIX_FROM_HERE, [&]() -> Status {
    auto sound = sounds_.find(sound_id);
    const int id = sound != sounds_.end() ? sound->second.playerId : -1;
    // An unknown sound logs it and answers ok, as the stored volumes do.
    static_cast<void>(setEffectPlayoutVolume(id, volume));
    static_cast<void>(setEffectPublishVolume(id, volume));
    return Status::ok();
  });
}

int MediaPlayerManager::getVolumeOfEffect(int sound_id) {
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    auto sound = sounds_.find(sound_id);
    const int id = sound != sounds_.end() ? sound->second.playerId : -1;
    Entry* entry = find(id);
    if (entry == nullptr || !entry->player) {
      commons::log(commons::kLogWarning, "%s: getPlayoutVolume no media player sourceId:%d found",
                   kTag, id);
      return errorResult(kErrFailed);
    }
    int volume = 0;
    entry->player->getPlayoutVolume(volume);
    return volume;
  });
}

Status MediaPlayerManager::setEffectPlayoutVolume(int player_id, int volume) {
  return statusOnMajor(QOVIX_FROM_HERE, [&]() -> Status {
    Entry* entry = find(player_id);
    if (entry == nullptr || !entry->player) {
      commons::log(commons::kLogWarning,
                   "%s: adjustPlayoutVolume no media player sourceId:%d found", kTag, player_id);
      return kErrFailed;
    }
    return Status::fromResult(entry->player->adjustPlayoutVolume(volume));
  });
}

Status MediaPlayerManager::setEffectPublishVolume(int player_id, int volume) {
  return statusOnMajor(QOVIX_FROM_HERE, [&]() -> Status {
    Entry* entry = find(player_id);
    if (entry == nullptr || !entry->player) {
      commons::log(commons::kLogWarning,
                   "%s: adjustPublishVolume no media player sourceId:%d found", kTag, player_id);
      return kErrFailed;
    }
    return Status::fromResult(entry->player->adjustPublishSignalVolume(volume));
  });
}

void MediaPlayerManager::setEffectFinishedCallback(std::function<void(int)> callback) {
  runOnMajor(QOVIX_FROM_HERE, [&] {
    effect_finished_ = std::move(callback);
    return 0;
  });
}

}  // namespace rtc
}  // namespace qovix
