#ifndef SEK_SDK_SRC_MAIN_ENGINE_MEDIA_PLAYER_MANAGER_H_
#define SEK_SDK_SRC_MAIN_ENGINE_MEDIA_PLAYER_MANAGER_H_

// The engine's registry of media players by player id: the audio-mixing
// player made at creation, the effect players and the application's own.
// Channel proxies publish a player's tracks and record here that they did;
// the player's video frames reach the application's frame observer; mixing
// and effect events go to the engine's handler on the callback worker.
//
//   auto players = MediaPlayerManager::create(maker, &handler, false);
//   qovix_refptr<IMediaPlayer> player = players->createMediaPlayer(0, false);
//   players->setMediaPlayerAudioPublished(player->getSourceId());
//
// The players themselves come from an injected maker; without one no player
// exists, createMediaPlayer() answers null and the mixing player id stays -1.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/engine/local_track_manager.h"
#include "sek_sdk/src/utils/errors/status.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace rtc {

// Receives a player's decoded video frames.
// Thread: the player's own thread calls it.
class IMediaPlayerFrameSink {
 public:
  virtual void onPlayerVideoFrame(const media::base::VideoFrame& frame) = 0;

 protected:
  virtual ~IMediaPlayerFrameSink() = default;
};

// A media player as the registry keeps it; its id is getSourceId().
class IMediaPlayer : public IMediaPlayerSource {
 public:
  // Null when the player has no such track (an audio-only player has no
  // video track).
  virtual qovix_refptr<ILocalAudioTrack> localAudioTrack() = 0;
  virtual qovix_refptr<ILocalVideoTrack> localVideoTrack() = 0;
  int stop() override = 0;
  // Local playback of the player's audio on (false) or off (true); -3
  // without an audio track or before the media is open.
  virtual int mute(bool mute) = 0;
  virtual int getMute(bool& mute) = 0;
  // Volumes 0 to 100; -3 without an audio track.
  virtual int adjustPlayoutVolume(int volume) = 0;
  virtual int getPlayoutVolume(int& volume) = 0;
  virtual int adjustPublishSignalVolume(int volume) = 0;
  virtual int getPublishSignalVolume(int& volume) = 0;
  virtual int registerFrameSink(IMediaPlayerFrameSink* sink) = 0;
  virtual int unregisterFrameSink(IMediaPlayerFrameSink* sink) = 0;

 protected:
  ~IMediaPlayer() override = default;
};

// Makes a player of a source type; null when it cannot.
using MediaPlayerMaker = std::function<qovix_refptr<IMediaPlayer>(int type)>;
// The maker engines made afterwards give their manager; the player layer
// installs it (empty: engines have no players). Any thread.
void setEngineMediaPlayerMaker(MediaPlayerMaker maker);
MediaPlayerMaker engineMediaPlayerMaker();

// Thread: any; the registry is touched only in synchronous tasks on the
// major worker (inline there); the frame observer under its own lock.
class MediaPlayerManager : public IMediaPlayerLookup,
                           public IMediaPlayerSourceObserver,
                           public std::enable_shared_from_this<MediaPlayerManager> {
 public:
  // Makes the manager, adds `handler` (when not null) as event receiver and
  // makes the mixing player (type 0, no frame forwarding).
  static std::shared_ptr<MediaPlayerManager> create(MediaPlayerMaker maker,
                                                    IRtcEngineEventHandler* handler,
                                                    bool pass_through);
  ~MediaPlayerManager() override;
  MediaPlayerManager(const MediaPlayerManager&) = delete;
  MediaPlayerManager& operator=(const MediaPlayerManager&) = delete;

  // The new player, registered under its id (replacing one of the same id);
  // with `without_forwarder` its frames do not reach the frame observer.
  qovix_refptr<IMediaPlayer> createMediaPlayer(int type, bool without_forwarder);
  qovix_refptr<IMediaPlayer> getPlayer(int player_id);
  // IMediaPlayerLookup.
  qovix_refptr<IMediaPlayerSource> getMediaPlayer(int player_id) override;
  // Stops and forgets the player; 0 (also for one never registered).
  int destroyMediaPlayer(const qovix_refptr<IMediaPlayer>& player);
  qovix_refptr<ILocalAudioTrack> getMediaPlayerAudioTrack(int player_id);
  qovix_refptr<ILocalVideoTrack> getMediaPlayerVideoTrack(int player_id);
  bool isMediaPlayerAudioPublished(int player_id);
  bool isMediaPlayerVideoPublished(int player_id);
  // -1 for an unknown id (the video ones also for a player without video).
  int setMediaPlayerAudioPublished(int player_id);
  int clearMediaPlayerAudioPublished(int player_id);
  int setMediaPlayerVideoPublished(int player_id);
  int clearMediaPlayerVideoPublished(int player_id);

  // The application's frame observer (null: none); any thread.
  void setVideoFrameObserver(IVideoFrameObserver* observer);
  // Posts `event` for every receiver to the callback worker.
  void notifyObservers(const commons::Location& location,
                       std::function<void(IRtcEngineEventHandler*)> event);

  // Audio mixing: one file played through the mixing player. Each call runs
  // on the major worker; once the mixing player is gone every call answers
  // -1 with a warning.
  static constexpr int kMixingStateEvent = 14043;
  int startAudioMixing(const char* file_path, bool loopback, bool replace, int cycle);
  int stopAudioMixing();
  int pauseAudioMixing();
  int resumeAudioMixing();
  // 0 when both volumes were set, else 1.
  int adjustAudioMixingVolume(int volume);
  int adjustAudioMixingPublishVolume(int volume);
  int adjustAudioMixingPlayoutVolume(int volume);
  // The volume, position or duration, or the player's error code.
  int getAudioMixingPublishVolume();
  int getAudioMixingPlayoutVolume();
  int getAudioMixingDuration();
  int getAudioMixingCurrentPosition();
  int setAudioMixingPosition(int pos);
  std::string mixingFilePath();

  // The mixing player's reports (callback worker).
  void onPlayerSourceStateChanged(media::base::MEDIA_PLAYER_STATE state,
                                  media::base::MEDIA_PLAYER_ERROR error) override;
  void onPositionChanged(int64_t position) override { (void)position; }
  void onCompleted() override {}

  // Audio effects: one player per sound id, at most kMaxEffects of them.
  // Nothing here waits on the major worker for a player's report: a play
  // that must reopen the file plays when the open report arrives.
  static constexpr int kMaxEffects = 100;
  static constexpr int kEffectOpenWaitMs = 2000;
  int getEffectPlayerId(int sound_id);
  bool isEffectPlayer(int sound_id) { return getEffectPlayerId(sound_id) != -1; }
  std::string getEffectFilePath(int sound_id);
  int findSoundIdByPlayerId(int player_id);
  void listSoundIds(std::vector<int>& ids);
  // Waits (off the major worker only) for the open report; kErrFailed on the major
  // worker, past the cap, or when the file does not open in time.
  Status preloadEffect(int sound_id, const char* file_path);
  // Pitch and pan are accepted and not applied.
  Status playEffect(int sound_id, int loop_count, double pitch, double pan, int gain);
  Status pauseEffect(int sound_id);
  Status resumeEffect(int sound_id);
  Status pauseAllEffects();
  Status resumeAllEffects();
  Status unloadEffect(int sound_id);
  Status unloadAllEffects();
  int getEffectsVolume();
  // Clamped to 0..100 and applied to every effect.
  Status setEffectsVolume(int volume);
  Status setVolumeOfEffect(int sound_id, int volume);
  int getVolumeOfEffect(int sound_id);
  Status setEffectPlayoutVolume(int player_id, int volume);
  Status setEffectPublishVolume(int player_id, int volume);
  // Called on the major worker after the handlers heard of a finished effect.
  void setEffectFinishedCallback(std::function<void(int sound_id)> callback);
  // Test hook: how long preloadEffect() waits for the open report.
  void setEffectOpenWaitMsForTesting(int ms) { effect_open_wait_ms_ = ms; }

  int mixingPlayerId() const { return mixing_player_id_; }
  bool passThrough() const { return pass_through_; }

 private:
  class Forwarder;
  struct Entry {
    qovix_refptr<IMediaPlayer> player;
    bool audioPublished = false;
    bool videoPublished = false;
    std::unique_ptr<Forwarder> forwarder;
  };

  MediaPlayerManager(MediaPlayerMaker maker, bool pass_through);
  Entry* find(int player_id);
  // Runs `body` with the mixing player on the major worker; -1 and a
  // warning naming `operation` when the player is gone.
  int withMixingPlayer(const char* operation, const std::function<int(IMediaPlayer*)>& body);
  class EffectPlayerObserver;
  struct Sound {
    int playerId = -1;
    std::string filePath;
  };
  // Major worker: an effect's open report arrived while a play waited for it.
  void playAfterOpen(int player_id, int64_t loop_count, int error);
  // Major worker: an effect's playback finished.
  void effectFinished(int player_id);
  // Major worker: the mixing player's state report.
  void handleMixingState(int state, int error);
  // Posts the mixing state event to the receivers.
  void notifyMixingState(int state, int reason);
  void forwardFrame(int player_id, const media::base::VideoFrame& frame);

  int mixing_player_id_ = -1;
  const bool pass_through_;
  MediaPlayerMaker maker_;
  std::shared_ptr<commons::ObserverManager<IRtcEngineEventHandler>> observers_;
  // Major worker.
  std::map<int, Entry> players_;
  qovix_refptr<IMediaPlayer> mixing_player_;
  std::string mixing_file_path_;
  std::map<int, Sound> sounds_;
  std::map<int, std::shared_ptr<EffectPlayerObserver>> effect_observers_;
  int effects_volume_ = 100;
  std::function<void(int)> effect_finished_;
  std::atomic<int> effect_open_wait_ms_{kEffectOpenWaitMs};
  commons::Mutex frame_mutex_;
  IVideoFrameObserver* frame_observer_ GUARDED_BY(frame_mutex_) = nullptr;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_MEDIA_PLAYER_MANAGER_H_
