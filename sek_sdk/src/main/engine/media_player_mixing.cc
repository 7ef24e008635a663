// The media player manager's audio mixing: one file played through the
// mixing player, and the mixing state event made from the player's reports.

#include <map>
#include <memory>
#include <string>

#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/main/engine/media_player_manager.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "[MPM]";
constexpr int kMixingRecordLength = 10;

// Player state -> mixing state; other states give no event.
const std::map<int, int>& mixingStates() {
  static const std::map<int, int>* states = new std::map<int, int>{
      {media::base::PLAYER_IDLE, 713},    {media::base::PLAYER_PLAYING, 710},
      {media::base::PLAYER_PAUSED, 711},  {media::base::PLAYER_COMPLETED, 715},
      {media::base::PLAYER_STOPPED, 716}, {media::base::PLAYER_FAILED, 714},
  };
  return *states;
}

// Player error -> mixing reason; false for errors that give no event.
bool mixingReason(int error, int* reason) {
  if (error == 0) {
    *reason = 0;
    return true;
  }
  if (error >= -12 && error <= -1) {
    *reason = 701;
    return true;
  }
  return false;
}

void putLe16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

void putLe32(std::string* out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8)
    out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

int MediaPlayerManager::withMixingPlayer(const char* operation,
                                         const std::function<int(IMediaPlayer*)>& body) {
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    Entry* entry = find(mixing_player_id_);
    if (entry == nullptr || !entry->player) {
      commons::log(commons::kLogWarning, "%s: %s: no audio mixing player", kTag, operation);
      return errorResult(kErrFailed);
    }
    return body(entry->player.get());
  });
}

int MediaPlayerManager::startAudioMixing(const char* file_path, bool loopback, bool replace,
                                         int cycle) {
  commons::log(commons::kLogInfo,
               "%s: startAudioMixing, file_path: %s, loop_back: %d, replace: %d, cycle: %d", kTag,
               file_path != nullptr ? file_path : "", loopback ? 1 : 0, replace ? 1 : 0, cycle);
  if (file_path == nullptr || file_path[0] == '\0') return errorResult(kErrInvalidArgument);
  const std::string path(file_path);
  return withMixingPlayer("startAudioMixing", [&](IMediaPlayer* player) {
    stopAudioMixing();
    mixing_file_path_ = path;
    player->setLoopCount(cycle);
    return player->open(path.c_str(), 0);
  });
}

int MediaPlayerManager::stopAudioMixing() {
  commons::log(commons::kLogInfo, "%s: stopAudioMixing", kTag);
  return withMixingPlayer("stopAudioMixing", [](IMediaPlayer* player) {
    const int state = player->getState();
    if (state != media::base::PLAYER_IDLE && state != media::base::PLAYER_FAILED) player->stop();
    return 0;
  });
}

int MediaPlayerManager::pauseAudioMixing() {
  commons::log(commons::kLogInfo, "%s: pauseAudioMixing", kTag);
  return withMixingPlayer("pauseAudioMixing", [](IMediaPlayer* player) {
    player->mute(true);
    return player->pause();
  });
}

int MediaPlayerManager::resumeAudioMixing() {
  commons::log(commons::kLogInfo, "%s: resumeAudioMixing", kTag);
  return withMixingPlayer("resumeAudioMixing", [](IMediaPlayer* player) {
    player->mute(false);
    return player->resume();
  });
}

int MediaPlayerManager::adjustAudioMixingVolume(int volume) {
  commons::log(commons::kLogInfo, "%s: adjustAudioMixingVolume volume:%d", kTag, volume);
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    const int publish = adjustAudioMixingPublishVolume(volume);
    const int playout = adjustAudioMixingPlayoutVolume(volume);
    return publish == 0 && playout == 0 ? 0 : 1;
  });
}

int MediaPlayerManager::adjustAudioMixingPublishVolume(int volume) {
  commons::log(commons::kLogInfo, "%s: adjustAudioMixingPublishVolume volume:%d", kTag, volume);
  return withMixingPlayer("adjustAudioMixingPublishVolume", [volume](IMediaPlayer* player) {
    return player->adjustPublishSignalVolume(volume);
  });
}

int MediaPlayerManager::adjustAudioMixingPlayoutVolume(int volume) {
  commons::log(commons::kLogInfo, "%s: adjustAudioMixingPlayoutVolume volume:%d", kTag, volume);
  return withMixingPlayer("adjustAudioMixingPlayoutVolume", [volume](IMediaPlayer* player) {
    return player->adjustPlayoutVolume(volume);
  });
}

int MediaPlayerManager::getAudioMixingPublishVolume() {
  commons::log(commons::kLogInfo, "%s: getAudioMixingPublishVolume", kTag);
  return withMixingPlayer("getAudioMixingPublishVolume", [](IMediaPlayer* player) {
    int volume = 0;
    const int code = player->getPublishSignalVolume(volume);
    return code != 0 ? code : volume;
  });
}

int MediaPlayerManager::getAudioMixingPlayoutVolume() {
  commons::log(commons::kLogInfo, "%s: getAudioMixingPlayoutVolume", kTag);
  return withMixingPlayer("getAudioMixingPlayoutVolume", [](IMediaPlayer* player) {
    int volume = 0;
    const int code = player->getPlayoutVolume(volume);
    return code != 0 ? code : volume;
  });
}

int MediaPlayerManager::getAudioMixingDuration() {
  commons::log(commons::kLogInfo, "%s: getAudioMixingDuration", kTag);
  return withMixingPlayer("getAudioMixingDuration", [](IMediaPlayer* player) {
    int64_t duration = 0;
    const int code = player->getDuration(duration);
    return code != 0 ? code : static_cast<int>(duration);
  });
}

int MediaPlayerManager::getAudioMixingCurrentPosition() {
  commons::log(commons::kLogInfo, "%s: getAudioMixingCurrentPosition", kTag);
  return withMixingPlayer("getAudioMixingCurrentPosition", [](IMediaPlayer* player) {
    int64_t position = 0;
    const int code = player->getPlayPosition(position);
    return code != 0 ? code : static_cast<int>(position);
  });
}

int MediaPlayerManager::setAudioMixingPosition(int pos) {
  commons::log(commons::kLogInfo, "%s: setAudioMixingPosition", kTag);
  return withMixingPlayer("setAudioMixingPosition", [pos](IMediaPlayer* player) {
    return player->seek(static_cast<int64_t>(pos));
  });
}

std::string MediaPlayerManager::mixingFilePath() {
  std::string path;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    path = mixing_file_path_;
    return 0;
  });
  return path;
}

void MediaPlayerManager::onPlayerSourceStateChanged(media::base::MEDIA_PLAYER_STATE state,
                                                    media::base::MEDIA_PLAYER_ERROR error) {
  commons::log(commons::kLogInfo, "%s: onPlayerSourceStateChanged, state: %d, ec: %d", kTag,
               static_cast<int>(state), static_cast<int>(error));
  // Posted, not waited for: the callback worker must never block on the
  // major worker, which may itself be waiting for this report to end (an
  // observer removal waits for the calls in progress).
  std::weak_ptr<MediaPlayerManager> weak = weak_from_this();
  auto work = [weak, state, error] {
    if (std::shared_ptr<MediaPlayerManager> self = weak.lock())
      self->handleMixingState(state, error);
  };
  std::shared_ptr<commons::BaseWorker> major = processMajorWorker();
  if (!major) {
    work();
  } else if (major->asyncCall(QOVIX_FROM_HERE, work) != 0) {
    commons::log(commons::kLogWarning, "%s: mixing state %d lost: major worker gone", kTag,
                 static_cast<int>(state));
  }
}

void MediaPlayerManager::handleMixingState(int state, int error) {
  auto mixing_state = mixingStates().find(state);
  int reason = 0;
  if (mixing_state != mixingStates().end() && mixingReason(error, &reason)) {
    notifyMixingState(mixing_state->second, reason);
  }
  if (error != 0) return;
  Entry* entry = find(mixing_player_id_);
  if (entry == nullptr || !entry->player) return;
  if (state == media::base::PLAYER_STOPPED) {
    entry->player->mute(true);
  } else if (state == media::base::PLAYER_OPENED) {
    entry->player->mute(false);
    entry->player->play();
  }
}

void MediaPlayerManager::notifyMixingState(int state, int reason) {
  const bool pass_through = pass_through_;
  notifyObservers(QOVIX_FROM_HERE, [state, reason, pass_through](IRtcEngineEventHandler* h) {
    if (pass_through) {
      std::string record;
      putLe16(&record, kMixingRecordLength);
      putLe32(&record, state);
      putLe32(&record, reason);
      if (h->onEvent(kMixingStateEvent, &record)) return;
    }
    h->onEvent14043(state, reason);
  });
}

}  // namespace rtc
}  // namespace qovix
