#ifndef SEK_SDK_SRC_MEDIA_COMPONENT_MEDIA_PLAYER_IMPL_H_
#define SEK_SDK_SRC_MEDIA_COMPONENT_MEDIA_PLAYER_IMPL_H_

// The media players: the engine's players (this header; the engine makes them
// through the maker installed at start-up) and the media player kit an
// application creates apart from the engine (media_player_kit.h, C export
// createQovixMediaPlayerKit, media_player_kit_impl.h): one player, its
// observers and a connection of its own whose local user publishes the player's
// tracks while asked to.
//
// The media player: one media player source with the local audio and video
// tracks it feeds, a renderer for an application view, and relays of the
// source's notifications to the player's own observers.
//
//   qovix_refptr<MediaPlayerImpl> player = MediaPlayerImpl::Create(MEDIA_PLAYER_SOURCE_DEFAULT);
//   player->initialize(base::QovixService::getInstance());
//   player->registerPlayerSourceObserver(&observer);
//   player->open("/tmp/song.mp4", 0);  // (1, 0) then (2, 0) on the callback worker
//   player->play();
//
// Thread: the major worker runs the operations in synchronous tasks (inline
// there); the state reports of the source hop there by posting, never by waiting,
// so tearing a player down while its source reports cannot deadlock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/engine/media_player_manager.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace base {
class QovixService;
}

namespace rtc {

// What the player needs of the SDK service.
// Thread: any.
class IMediaPlayerServices {
 public:
  virtual ~IMediaPlayerServices() = default;
  virtual qovix_refptr<IMediaNodeFactory> createMediaNodeFactory() = 0;
  virtual qovix_refptr<ILocalAudioTrack> createMediaPlayerAudioTrack(
      const qovix_refptr<IMediaPlayerSource>& source) = 0;
  virtual qovix_refptr<ILocalVideoTrack> createMediaPlayerVideoTrack(
      const qovix_refptr<IMediaPlayerSource>& source) = 0;
};

// The services of `service` (null: none).
std::shared_ptr<IMediaPlayerServices> mediaPlayerServicesOf(base::QovixService* service);

class MediaPlayerImpl;

// The sink the player adds to its video track: hands each frame to the
// player's video frame observers and frame sinks.
// Thread: the delivering thread.
class VideoFakeRendererWrapper : public IVideoSinkBase {
 public:
  // The first frames of the process through any relay traced as
  // callbacks (then one note, then none).
  static constexpr uint32_t kTracedFrames = 10;

  explicit VideoFakeRendererWrapper(MediaPlayerImpl* owner) : owner_(owner) {}
  int onFrame(const media::base::VideoFrame& frame) override;
  // The player is going: later frames find no owner.
  void detach();

  // Frames of every relay in the process, for the trace's limit.
  static std::atomic<uint32_t> trace_calls_;

 private:
  commons::Mutex mutex_;
  MediaPlayerImpl* owner_ GUARDED_BY(mutex_);
};

// Thread: any; the fields below are touched on the major worker only, apart
// from the observer sets, which guard themselves.
class MediaPlayerImpl : public IMediaPlayer, public IMediaPlayerSourceObserver {
 public:
  static qovix_refptr<MediaPlayerImpl> Create(  // NOLINT(readability-identifier-naming)
      MEDIA_PLAYER_SOURCE_TYPE type);

  // 0, or -2 for a null service; a second call changes nothing.
  int initialize(base::QovixService* service);
  int initialize(std::shared_ptr<IMediaPlayerServices> services);

  // IMediaPlayerSource.
  int getSourceId() const override;
  int setView(void* view) override;
  int open(const char* url, int64_t start_pos) override;
  int play() override;
  int pause() override;
  int stop() override;
  int resume() override;
  int seek(int64_t new_pos_ms) override;
  int getDuration(int64_t& duration) override;
  int getPlayPosition(int64_t& pos) override;
  int getStreamCount(int64_t& count) override;
  int getStreamInfo(int64_t index, media::base::MediaStreamInfo* info) override;
  int setLoopCount(int64_t loop_count) override;
  int changePlaybackSpeed(media::base::MEDIA_PLAYER_PLAYBACK_SPEED speed) override;
  int selectAudioTrack(int64_t index) override;
  int setPlayerOption(const char* key, int64_t value) override;
  int takeScreenshot(const char* file_name) override;
  int selectInternalSubtitle(int64_t index) override;
  int setExternalSubtitle(const char* url) override;
  media::base::MEDIA_PLAYER_STATE getState() override;
  int registerPlayerSourceObserver(IMediaPlayerSourceObserver* observer) override;
  int unregisterPlayerSourceObserver(IMediaPlayerSourceObserver* observer) override;
  int registerAudioFrameObserver(IAudioFrameObserver* observer) override;
  int unregisterAudioFrameObserver(IAudioFrameObserver* observer) override;

  // IMediaPlayer.
  qovix_refptr<ILocalAudioTrack> localAudioTrack() override { return getAudioTrack(); }
  qovix_refptr<ILocalVideoTrack> localVideoTrack() override { return getVideoTrack(); }
  int mute(bool mute) override;
  int getMute(bool& mute) override;
  int adjustPlayoutVolume(int volume) override;
  int getPlayoutVolume(int& volume) override;
  int adjustPublishSignalVolume(int volume) override;
  int getPublishSignalVolume(int& volume) override;
  int registerFrameSink(IMediaPlayerFrameSink* sink) override;
  int unregisterFrameSink(IMediaPlayerFrameSink* sink) override;

  int setRenderMode(int render_mode);
  int registerVideoFrameObserver(IVideoFrameObserver* observer);
  int unregisterVideoFrameObserver(IVideoFrameObserver* observer);
  qovix_refptr<ILocalAudioTrack> getAudioTrack();
  qovix_refptr<ILocalVideoTrack> getVideoTrack();

  // IMediaPlayerSourceObserver: the source's reports, on the callback
  // worker.
  void onPlayerSourceStateChanged(media::base::MEDIA_PLAYER_STATE state,
                                  media::base::MEDIA_PLAYER_ERROR error) override;
  void onPositionChanged(int64_t position) override;
  void onPlayerEvent(int event) override;
  void onMetaData(const void* data, int length) override;
  void onCompleted() override;

  // The frame relay's work, on the thread that delivers the track's frames.
  void relayFrame(const media::base::VideoFrame& frame);

 protected:
  explicit MediaPlayerImpl(MEDIA_PLAYER_SOURCE_TYPE type);
  ~MediaPlayerImpl() override;

 private:
  // Cleared by the teardown; the posted state relays find the player
  // through it.
  struct Anchor {
    std::mutex mutex;
    MediaPlayerImpl* player = nullptr;
  };

  // A synchronous task on the major worker that answers -3 once the player
  // is not initialised.
  int runInitialized(const std::function<int()>& task);
  void initializeTask(std::shared_ptr<IMediaPlayerServices> services);
  void handleStateChanged(media::base::MEDIA_PLAYER_STATE state,
                          media::base::MEDIA_PLAYER_ERROR error);
  void configureVideoEncoderFromStream();
  void teardown();
  void releaseTracks();
  bool stateAllowsMute(const char* operation);
  void postToObservers(std::function<void(IMediaPlayerSourceObserver*)> call);

  const MEDIA_PLAYER_SOURCE_TYPE type_;
  std::shared_ptr<IMediaPlayerServices> services_;
  std::atomic<bool> initialized_{false};
  qovix_refptr<IMediaNodeFactory> factory_;
  qovix_refptr<IMediaPlayerSource> source_;
  qovix_refptr<ILocalVideoTrack> video_track_;
  qovix_refptr<ILocalAudioTrack> audio_track_;
  bool muted_ = false;
  qovix_refptr<VideoFakeRendererWrapper> frame_relay_;
  qovix_refptr<IVideoRenderer> view_renderer_;
  void* native_view_ = nullptr;
  int render_mode_ = 2;
  std::shared_ptr<commons::ObserverManager<IMediaPlayerSourceObserver>> source_observers_;
  std::unique_ptr<commons::ObserverSet<IVideoFrameObserver>> video_frame_observers_;
  std::unique_ptr<commons::ObserverSet<IMediaPlayerFrameSink>> frame_sinks_;
  std::shared_ptr<Anchor> anchor_;

  // What the source reports to: the player's own handlers, called without
  // a virtual call on the player. The source's callback worker may still be
  // inside a report when the player's destructor begins (the teardown that
  // unregisters it runs inside that destructor), and a virtual call through
  // the player would then read the type information the destructor is
  // rewriting; this member's stays intact until the player's members go.
  class SourceReports final : public IMediaPlayerSourceObserver {
   public:
    explicit SourceReports(MediaPlayerImpl* player) : player_(player) {}
    void onPlayerSourceStateChanged(media::base::MEDIA_PLAYER_STATE state,
                                    media::base::MEDIA_PLAYER_ERROR error) override {
      player_->MediaPlayerImpl::onPlayerSourceStateChanged(state, error);
    }
    void onPositionChanged(int64_t position) override {
      player_->MediaPlayerImpl::onPositionChanged(position);
    }
    void onPlayerEvent(int event) override { player_->MediaPlayerImpl::onPlayerEvent(event); }
    void onMetaData(const void* data, int length) override {
      player_->MediaPlayerImpl::onMetaData(data, length);
    }
    void onCompleted() override { player_->MediaPlayerImpl::onCompleted(); }

   private:
    MediaPlayerImpl* const player_;
  };
  SourceReports source_reports_{this};
};

// Makes the engine's media players with MediaPlayerImpl over the process's
// service; their sources come from the installed source maker (the decoding
// source's install() where there is no Java media layer). Any thread.
void installMediaPlayers();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MEDIA_COMPONENT_MEDIA_PLAYER_IMPL_H_
