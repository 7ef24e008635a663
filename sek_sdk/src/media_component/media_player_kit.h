#ifndef SEK_SDK_SRC_MEDIA_COMPONENT_MEDIA_PLAYER_KIT_H_
#define SEK_SDK_SRC_MEDIA_COMPONENT_MEDIA_PLAYER_KIT_H_

// The media player kit an application creates apart from the RTC engine:
// one player of the SDK, its observers, and a connection of its own that
// publishes what the player plays into a channel.
//
//   IMediaPlayerKit* kit = createQovixMediaPlayerKit();
//   MediaPlayerKitContext context;        // the Android context, or null
//   kit->initialize(context);             // service, player, "qovixplayer.log"
//   kit->registerPlayerObserver(&observer);
//   kit->open("/sdcard/song.mp4", 0);     // (1, 0) then (2, 0) to the observer
//   kit->play();
//   kit->publishAudio();                  // published once connected
//   kit->connect(token, "room", "1003");  // onPlayerEvent(4) once published
//   ...
//   kit->release(true);                   // the pointer is dead afterwards
//
// Results: 0 or one of MediaPlayerKitResult. Any thread; observers are
// called on the SDK's callback worker.

#include <cstdint>

#include "sek_sdk/src/main/base_context/library_exports.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace rtc {

// What the kit's operations answer; the kit's own codes, apart from the
// engine's.
enum MediaPlayerKitResult : int {
  kPlayerKitOk = 0,
  kPlayerKitArgumentRefused = -1,
  // The player failed, or a connect was refused.
  kPlayerKitPlayerFailed = -2,
  kPlayerKitNoService = -3,
  kPlayerKitServiceNotStarted = -6,
  // A refused volume or mute.
  kPlayerKitVolumeRefused = -9,
  // A disconnect without a connected connection.
  kPlayerKitNotConnected = -11,
};

struct MediaPlayerKitContext {
  // The Android application context (a JNI object); null takes the running
  // application's.
  void* context = nullptr;
};

// The application's observer of the kit. Callback worker.
class IMediaPlayerObserver {
 public:
  virtual ~IMediaPlayerObserver() = default;
  virtual void onPlayerStateChanged(media::base::MEDIA_PLAYER_STATE state,
                                    media::base::MEDIA_PLAYER_ERROR error) {
    (void)state, (void)error;
  }
  // Whole seconds.
  virtual void onPositionChanged(int64_t position) { (void)position; }
  // The source's events, and 3 (video) or 4 (audio) once the kit's
  // connection published the player's track.
  virtual void onPlayerEvent(int event) { (void)event; }
  // `kind` is always 1; the data lives for the call only.
  virtual void onMetaData(int32_t kind, const void* data, int32_t length) {
    (void)kind, (void)data, (void)length;
  }
  virtual void onCompleted() {}
};

class IMediaPlayerKit {
 public:
  virtual int initialize(const MediaPlayerKitContext& context) = 0;
  virtual int open(const char* url, int64_t start_pos) = 0;
  virtual int play() = 0;
  virtual int pause() = 0;
  virtual int stop() = 0;
  virtual int seek(int64_t new_pos_ms) = 0;
  virtual int mute(bool mute) = 0;
  virtual int getMute(bool& mute) = 0;
  virtual int adjustPlayoutVolume(int volume) = 0;
  virtual int getPlayoutVolume(int& volume) = 0;
  virtual int getDuration(int64_t& duration) = 0;
  virtual int getPlayPosition(int64_t& pos) = 0;
  virtual int getStreamCount(int64_t& count) = 0;
  virtual int getStreamInfo(int64_t index, media::base::MediaStreamInfo* info) = 0;
  virtual media::base::MEDIA_PLAYER_STATE getState() = 0;
  virtual int setView(void* view) = 0;
  virtual int setRenderMode(int render_mode) = 0;
  virtual int registerPlayerObserver(IMediaPlayerObserver* observer) = 0;
  virtual int unregisterPlayerObserver(IMediaPlayerObserver* observer) = 0;
  virtual int registerVideoFrameObserver(IVideoFrameObserver* observer) = 0;
  virtual int unregisterVideoFrameObserver(IVideoFrameObserver* observer) = 0;
  virtual int registerAudioFrameObserver(IAudioFrameObserver* observer) = 0;
  virtual int unregisterAudioFrameObserver(IAudioFrameObserver* observer) = 0;
  // The kit's connection (token, channel id, user id) and what it
  // publishes.
  virtual int connect(const char* token, const char* channel_id, user_id_t user_id) = 0;
  virtual int disconnect() = 0;
  virtual int publishVideo() = 0;
  virtual int unpublishVideo() = 0;
  virtual int publishAudio() = 0;
  virtual int unpublishAudio() = 0;
  virtual int adjustPublishSignalVolume(int volume) = 0;
  virtual int setLogFile(const char* file_path) = 0;
  virtual int setLogFilter(unsigned int filter) = 0;
  virtual int changePlaybackSpeed(media::base::MEDIA_PLAYER_PLAYBACK_SPEED speed) = 0;
  virtual int selectAudioTrack(int index) = 0;
  virtual int setPlayerOption(const char* key, int value) = 0;
  virtual int takeScreenshot(const char* file_name) = 0;
  virtual int selectInternalSubtitle(int index) = 0;
  virtual int setExternalSubtitle(const char* url) = 0;
  // Deletes the kit whatever `sync` says.
  virtual void release(bool sync) = 0;

 protected:
  virtual ~IMediaPlayerKit() = default;
};

}  // namespace rtc
}  // namespace qovix

extern "C" {
// A kit with no service and no player yet; initialize() makes them.
QOVIX_EXPORT qovix::rtc::IMediaPlayerKit* createQovixMediaPlayerKit();
}

#endif  // SEK_SDK_SRC_MEDIA_COMPONENT_MEDIA_PLAYER_KIT_H_
