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

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/engine/local_track_manager.h"
#include "sek_sdk/src/main/rtc_engine_event_handler.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace rtc {

// Receives a player's decoded video frames (on the player's own thread).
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
  virtual int registerFrameSink(IMediaPlayerFrameSink* sink) = 0;
  virtual int unregisterFrameSink(IMediaPlayerFrameSink* sink) = 0;

 protected:
  ~IMediaPlayer() override = default;
};

// Makes a player of a source type; null when it cannot.
using MediaPlayerMaker = std::function<qovix_refptr<IMediaPlayer>(int type)>;

// Any thread: the registry is touched only in synchronous tasks on the major
// worker (inline there); the frame observer under its own lock.
class MediaPlayerManager : public IMediaPlayerLookup,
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
  void forwardFrame(int player_id, const media::base::VideoFrame& frame);

  int mixing_player_id_ = -1;
  const bool pass_through_;
  MediaPlayerMaker maker_;
  std::shared_ptr<commons::ObserverManager<IRtcEngineEventHandler>> observers_;
  // Major worker.
  std::map<int, Entry> players_;
  qovix_refptr<IMediaPlayer> mixing_player_;
  commons::Mutex frame_mutex_;
  IVideoFrameObserver* frame_observer_ GUARDED_BY(frame_mutex_) = nullptr;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_MEDIA_PLAYER_MANAGER_H_
