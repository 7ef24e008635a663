// The engine's audio mixing and audio effect operations: the media player
// manager plays the files; the engine keeps the main connection's publishing
// of the mixing or effect player, and of the microphone during a replacing
// mixing, in step with what plays.

#include <vector>

#include "sek_sdk/src/main/engine/channel_manager.h"
#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/main/engine/media_player_manager.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

bool emptyPath(const char* path) { return path == nullptr || path[0] == '\0'; }

}  // namespace

void RtcEngineImpl::sendMixingOptions() {
  ChannelMediaOptions only;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    only.publishMediaPlayerAudio = default_options_.publishMediaPlayerAudio;
    only.publishMediaPlayerId = default_options_.publishMediaPlayerId;
    only.publishAudio = default_options_.publishAudio;
    return 0;
  });
  updateMainMediaOptions(only);
}

int RtcEngineImpl::startAudioMixing(const char* file_path, bool loopback, bool replace, int cycle) {
  QOVIX_API_TRACE(this, "filePath:\"%s\", loopback:%d, replace:%d, cycle:%d",
                  file_path != nullptr ? file_path : "", loopback, replace, cycle);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  const int result = media_player_manager_->startAudioMixing(file_path, loopback, replace, cycle);
  if (result != 0) return result;
  const int mixing_id = media_player_manager_->mixingPlayerId();
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_.publishMediaPlayerAudio = !loopback;
    default_options_.publishMediaPlayerId = mixing_id;
    mixing_replaced_microphone_ = false;
    if (replace && default_options_.publishAudio.value_or(false)) {
      default_options_.publishAudio = false;
      mixing_replaced_microphone_ = true;
    }
    return 0;
  });
  sendMixingOptions();
  return 0;
}

int RtcEngineImpl::stopAudioMixing() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  media_player_manager_->stopAudioMixing();
  const int mixing_id = media_player_manager_->mixingPlayerId();
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_.publishMediaPlayerAudio = false;
    default_options_.publishMediaPlayerId = mixing_id;
    if (mixing_replaced_microphone_ && !default_options_.publishAudio.value_or(false)) {
      default_options_.publishAudio = true;
      mixing_replaced_microphone_ = false;
    }
    return 0;
  });
  sendMixingOptions();
  return 0;
}

int RtcEngineImpl::pauseAudioMixing() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  const int mixing_id = media_player_manager_->mixingPlayerId();
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_.publishMediaPlayerAudio = false;
    default_options_.publishMediaPlayerId = mixing_id;
    // The microphone comes back while paused; the replacement stays.
    if (mixing_replaced_microphone_ && !default_options_.publishAudio.value_or(false)) {
      default_options_.publishAudio = true;
    }
    return 0;
  });
  sendMixingOptions();
  return media_player_manager_->pauseAudioMixing();
}

int RtcEngineImpl::resumeAudioMixing() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  const int mixing_id = media_player_manager_->mixingPlayerId();
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_.publishMediaPlayerAudio = true;
    default_options_.publishMediaPlayerId = mixing_id;
    if (mixing_replaced_microphone_ && default_options_.publishAudio.value_or(false)) {
      default_options_.publishAudio = false;
    }
    return 0;
  });
  sendMixingOptions();
  return media_player_manager_->resumeAudioMixing();
}

int RtcEngineImpl::adjustAudioMixingVolume(int volume) {
  QOVIX_API_TRACE(this, "volume:%d", volume);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return media_player_manager_->adjustAudioMixingVolume(volume);
}

int RtcEngineImpl::adjustAudioMixingPublishVolume(int volume) {
  QOVIX_API_TRACE(this, "volume:%d", volume);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return media_player_manager_->adjustAudioMixingPublishVolume(volume);
}

int RtcEngineImpl::adjustAudioMixingPlayoutVolume(int volume) {
  QOVIX_API_TRACE(this, "volume:%d", volume);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return media_player_manager_->adjustAudioMixingPlayoutVolume(volume);
}

int RtcEngineImpl::getAudioMixingPublishVolume() {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return media_player_manager_->getAudioMixingPublishVolume();
}

int RtcEngineImpl::getAudioMixingPlayoutVolume() {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return media_player_manager_->getAudioMixingPlayoutVolume();
}

int RtcEngineImpl::getAudioMixingDuration() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return media_player_manager_->getAudioMixingDuration();
}

int RtcEngineImpl::getAudioMixingCurrentPosition() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return media_player_manager_->getAudioMixingCurrentPosition();
}

int RtcEngineImpl::setAudioMixingPosition(int pos) {
  QOVIX_API_TRACE(this, "pos:%d", pos);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return media_player_manager_->setAudioMixingPosition(pos);
}

int RtcEngineImpl::unpublishAudioEffect(int sound_id) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (!media_player_manager_->isEffectPlayer(sound_id)) {
    commons::log(commons::kLogWarning,
                 "unpublish audio effect fail, soundId: %d isn't audio effect media player",
                 sound_id);
    return errorResult(kErrFailed);
  }
  const int player_id = media_player_manager_->getEffectPlayerId(sound_id);
  if (player_id == -1) {
    commons::log(commons::kLogWarning, "unpublish soundId: %d audio effect fail", sound_id);
    return errorResult(kErrFailed);
  }
  ChannelMediaOptions current;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    current = default_options_;
    return 0;
  });
  updateMainMediaOptions(current);
  ChannelMediaOptions only;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_.publishMediaPlayerAudio = false;
    default_options_.publishMediaPlayerId = player_id;
    only.publishMediaPlayerAudio = false;
    only.publishMediaPlayerId = player_id;
    return 0;
  });
  updateMainMediaOptions(only);
  return 0;
}

void RtcEngineImpl::publishAudioEffect(int sound_id) {
  const int player_id = media_player_manager_->getEffectPlayerId(sound_id);
  if (player_id == -1) {
    commons::log(commons::kLogWarning, "publish soundId: %d audio effect fail", sound_id);
    return;
  }
  ChannelMediaOptions only;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_.publishMediaPlayerAudio = true;
    default_options_.publishMediaPlayerId = player_id;
    only.publishMediaPlayerAudio = true;
    only.publishMediaPlayerId = player_id;
    return 0;
  });
  updateMainMediaOptions(only);
}

int RtcEngineImpl::playPreloadedEffect(int sound_id, int loop_count, double pitch, double pan,
                                       int gain, bool publish) {
  QOVIX_API_TRACE(this, nullptr);
  if (publish) publishAudioEffect(sound_id);
  const int result =
      media_player_manager_->playEffect(sound_id, loop_count, pitch, pan, gain).result();
  if (result != 0 || !publish) unpublishAudioEffect(sound_id);
  return result;
}

int RtcEngineImpl::preloadEffect(int sound_id, const char* file_path) {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (emptyPath(file_path)) return errorResult(kErrInvalidArgument);
  return media_player_manager_->preloadEffect(sound_id, file_path).result();
}

int RtcEngineImpl::playEffect(int sound_id, const char* file_path, int loop_count, double pitch,
                              double pan, int gain, bool publish) {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (emptyPath(file_path)) return errorResult(kErrInvalidArgument);
  const int preloaded = preloadEffect(sound_id, file_path);
  if (preloaded != 0) return preloaded;
  const int result = playPreloadedEffect(sound_id, loop_count, pitch, pan, gain, publish);
  if (result != 0) static_cast<void>(media_player_manager_->unloadEffect(sound_id));
  return result;
}

int RtcEngineImpl::playAllEffects(int loop_count, double pitch, double pan, int gain,
                                  bool publish) {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  std::vector<int> ids;
  media_player_manager_->listSoundIds(ids);
  for (int id : ids) playPreloadedEffect(id, loop_count, pitch, pan, gain, publish);
  return 0;
}

int RtcEngineImpl::pauseEffect(int sound_id) {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  unpublishAudioEffect(sound_id);
  return media_player_manager_->pauseEffect(sound_id).result();
}

int RtcEngineImpl::pauseAllEffects() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  std::vector<int> ids;
  media_player_manager_->listSoundIds(ids);
  for (int id : ids) unpublishAudioEffect(id);
  return media_player_manager_->pauseAllEffects().result();
}

int RtcEngineImpl::resumeEffect(int sound_id) {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  publishAudioEffect(sound_id);
  return media_player_manager_->resumeEffect(sound_id).result();
}

int RtcEngineImpl::resumeAllEffects() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  std::vector<int> ids;
  media_player_manager_->listSoundIds(ids);
  for (int id : ids) publishAudioEffect(id);
  return media_player_manager_->resumeAllEffects().result();
}

int RtcEngineImpl::stopEffect(int sound_id) {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return unloadEffect(sound_id);
}

int RtcEngineImpl::unloadEffect(int sound_id) {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  unpublishAudioEffect(sound_id);
  return media_player_manager_->unloadEffect(sound_id).result();
}

int RtcEngineImpl::stopAllEffects() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return unloadAllEffects();
}

int RtcEngineImpl::unloadAllEffects() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  std::vector<int> ids;
  media_player_manager_->listSoundIds(ids);
  for (int id : ids) unpublishAudioEffect(id);
  return media_player_manager_->unloadAllEffects().result();
}

int RtcEngineImpl::getEffectsVolume() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return media_player_manager_->getEffectsVolume();
}

int RtcEngineImpl::setEffectsVolume(int volume) {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return media_player_manager_->setEffectsVolume(volume).result();
}

int RtcEngineImpl::getVolumeOfEffect(int sound_id) {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return media_player_manager_->getVolumeOfEffect(sound_id);
}

int RtcEngineImpl::setVolumeOfEffect(int sound_id, int volume) {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return media_player_manager_->setVolumeOfEffect(sound_id, volume).result();
}

// Media player sources. Not traced: the player traces its own operations.

qovix_refptr<IMediaPlayerSource> RtcEngineImpl::createMediaPlayerSource() {
  if (!initialized_.load() || !media_player_manager_) return nullptr;
  return media_player_manager_->createMediaPlayer(0, false);
}

qovix_refptr<IMediaPlayerSource> RtcEngineImpl::getMediaPlayerSource(int source_id) {
  if (!initialized_.load() || !media_player_manager_) return nullptr;
  return media_player_manager_->getMediaPlayer(source_id);
}

int RtcEngineImpl::destroyMediaPlayerSource(const qovix_refptr<IMediaPlayerSource>& source) {
  if (!initialized_.load() || !media_player_manager_) return errorResult(kErrNotInitialized);
  if (!source) return 0;
  // The registry's own object under the source's id: a source the engine
  // did not make (or one of the same id made elsewhere) is not stopped.
  qovix_refptr<IMediaPlayer> player = media_player_manager_->getPlayer(source->getSourceId());
  if (!player || static_cast<IMediaPlayerSource*>(player.get()) != source.get()) return 0;
  return media_player_manager_->destroyMediaPlayer(player);
}

}  // namespace rtc
}  // namespace qovix
