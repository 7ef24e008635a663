#ifndef SEK_SDK_SRC_MEDIA_COMPONENT_MEDIA_PLAYER_KIT_IMPL_H_
#define SEK_SDK_SRC_MEDIA_COMPONENT_MEDIA_PLAYER_KIT_IMPL_H_

// The media player kit behind createQovixMediaPlayerKit(): a MediaPlayerImpl
// of the default source type, the application's observers, and one RTC
// connection of the kit's own whose local user publishes the player's
// tracks while the application asks for them.
//
// Thread: the major worker alone reads and writes the fields below. The
// player's, the connection's and the local user's reports reach it by
// posting (a handle cleared at teardown tells a late report the kit is
// gone), never by waiting, so a kit released during notifications cannot
// deadlock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "sek_sdk/src/main/core/local_user_interface.h"
#include "sek_sdk/src/main/core/rtc_connection_interface.h"
#include "sek_sdk/src/main/core/rtc_connection_observer.h"
#include "sek_sdk/src/media_component/media_player_impl.h"
#include "sek_sdk/src/media_component/media_player_kit.h"
#include "sek_sdk/src/utils/observer/observer_set.h"

namespace qovix {
namespace base {
class QovixService;
}

namespace rtc {

// The kit's own view of its connection (names as the kit's users know
// them).
// NOLINTBEGIN(readability-identifier-naming)
enum KitConnectionState : int32_t {
  KIT_CONNECTING = 0,
  KIT_CONNECTED = 1,
  KIT_DISCONNECTING = 2,
  KIT_DISCONNECTED = 3,
};
// NOLINTEND(readability-identifier-naming)

// Thread: any (see above).
class MediaPlayerKitImpl : public IMediaPlayerKit,
                           public IMediaPlayerSourceObserver,
                           public IRtcConnectionObserver,
                           public ILocalUserObserver {
 public:
  MediaPlayerKitImpl();

  int initialize(const MediaPlayerKitContext& context) override;
  int open(const char* url, int64_t start_pos) override;
  int play() override;
  int pause() override;
  int stop() override;
  int seek(int64_t new_pos_ms) override;
  int mute(bool mute) override;
  int getMute(bool& mute) override;
  int adjustPlayoutVolume(int volume) override;
  int getPlayoutVolume(int& volume) override;
  int getDuration(int64_t& duration) override;
  int getPlayPosition(int64_t& pos) override;
  int getStreamCount(int64_t& count) override;
  int getStreamInfo(int64_t index, media::base::MediaStreamInfo* info) override;
  media::base::MEDIA_PLAYER_STATE getState() override;
  int setView(void* view) override;
  int setRenderMode(int render_mode) override;
  int registerPlayerObserver(IMediaPlayerObserver* observer) override;
  int unregisterPlayerObserver(IMediaPlayerObserver* observer) override;
  int registerVideoFrameObserver(IVideoFrameObserver* observer) override;
  int unregisterVideoFrameObserver(IVideoFrameObserver* observer) override;
  int registerAudioFrameObserver(IAudioFrameObserver* observer) override;
  int unregisterAudioFrameObserver(IAudioFrameObserver* observer) override;
  int connect(const char* token, const char* channel_id, user_id_t user_id) override;
  int disconnect() override;
  int publishVideo() override;
  int unpublishVideo() override;
  int publishAudio() override;
  int unpublishAudio() override;
  int adjustPublishSignalVolume(int volume) override;
  int setLogFile(const char* file_path) override;
  int setLogFilter(unsigned int filter) override;
  int changePlaybackSpeed(media::base::MEDIA_PLAYER_PLAYBACK_SPEED speed) override;
  int selectAudioTrack(int index) override;
  int setPlayerOption(const char* key, int value) override;
  int takeScreenshot(const char* file_name) override;
  int selectInternalSubtitle(int index) override;
  int setExternalSubtitle(const char* url) override;
  void release(bool sync) override;

  // IMediaPlayerSourceObserver: the player's reports, on the callback
  // worker.
  void onPlayerSourceStateChanged(media::base::MEDIA_PLAYER_STATE state,
                                  media::base::MEDIA_PLAYER_ERROR error) override;
  void onPositionChanged(int64_t position) override;
  void onPlayerEvent(int event) override;
  void onMetaData(const void* data, int length) override;
  void onCompleted() override;

  // IRtcConnectionObserver.
  void onConnected(const TConnectionInfo& info, int reason) override;
  void onDisconnected(const TConnectionInfo& info, int reason) override;

  // ILocalUserObserver.
  void onAudioTrackPublishSuccess(ILocalAudioTrack* track) override;
  void onVideoTrackPublishSuccess(const qovix_refptr<ILocalVideoTrack>& track,
                                  int elapsed) override;

  // For tests: the kit's connection state (major worker).
  int32_t connectionState();

 protected:
  ~MediaPlayerKitImpl() override;

 private:
  struct Anchor {
    std::mutex mutex;
    MediaPlayerKitImpl* kit = nullptr;
  };

  // Runs `task` on the major worker with the player; -2 without one.
  int withPlayer(const std::function<int(MediaPlayerImpl*)>& task, int failure);
  // Posts `task` to the major worker, where it runs while the kit lives.
  void relay(std::function<void(MediaPlayerKitImpl*)> task);
  void notifyObservers(std::function<void(IMediaPlayerObserver*)> call);
  int connectTask(const char* token, const char* channel_id, user_id_t user_id);
  int disconnectTask();
  void updatePublishing();
  ILocalUser* localUser();
  void teardown();
  // Unregisters from the local user and the connection and forgets it.
  void dropConnection();

  base::QovixService* service_ = nullptr;
  qovix_refptr<MediaPlayerImpl> player_;
  std::shared_ptr<IRtcConnection> connection_;
  int32_t connection_state_ = KIT_DISCONNECTED;
  bool publish_video_ = false;
  bool publish_audio_ = false;
  bool video_published_ = false;
  bool audio_published_ = false;
  std::shared_ptr<commons::ObserverManager<IMediaPlayerObserver>> observers_;
  std::shared_ptr<Anchor> anchor_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MEDIA_COMPONENT_MEDIA_PLAYER_KIT_IMPL_H_
