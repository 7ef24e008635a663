#ifndef SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_MEDIA_PLAYER_SOURCE_IMPL_H_
#define SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_MEDIA_PLAYER_SOURCE_IMPL_H_

// The media player sources: the platform-free part every source shares (this
// header) and the playing loop of the sources that pull their media
// (pulling_media_player_source.h). The decoding source of desktops is in
// ffmpeg/, the one over the Java media layer in simple_player/android/.
//
// The platform-free part of a media player source: argument checks, the
// playback state machine, observers and notifications, the PCM and video
// frame senders and the stream format check. A concrete source supplies the
// do-operations that open and decode the media.
//
//   qovix_refptr<IMediaPlayerSource> source =
//       MediaPlayerSourceImpl::create(factory, player_worker, MEDIA_PLAYER_SOURCE_DEFAULT);
//   source->registerPlayerSourceObserver(&observer);
//   source->open("/sdcard/song.wav", 0);  // (1, 0) then (2, 0) or (100, -2)
//
// Every action asks the transition table whether it is allowed in the
// current state; an allowed action switches the state at once on the
// caller's thread and its handler finishes the work on the source's worker.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {
class BaseWorker;
}

namespace rtc {

// The actions the transition table knows.
enum MediaPlayerSourceAction : int32_t {
  kActionOpen = 0,
  kActionPlay = 3,
  kActionPause = 6,
  kActionStop = 8,
  kActionResume = 11,
  kActionSeek = 12,
  kActionGetDuration = 14,
  kActionGetPlayPosition = 15,
  kActionGetStreamCount = 16,
  kActionGetStreamInfo = 17,
};

// Thread: any; every effect runs on the source's worker (the shared
// "PlayerWorker"); the state is switched under the state mutex on the
// caller's thread.
class MediaPlayerSourceImpl : public IMediaPlayerSource {
 public:
  using WorkerRef = std::shared_ptr<commons::BaseWorker>;
  // Makes the concrete source of the default and simple types on the
  // worker; null when it cannot.
  using ConcreteMaker =
      std::function<MediaPlayerSourceImpl*(qovix_refptr<IMediaNodeFactory>, const WorkerRef&)>;
  // An open whose media has not opened by then is reported failed.
  static constexpr int kOpenTimeoutMs = 15000;

  // Process-wide; the platform layer installs the maker of its source.
  static void setConcreteMaker(ConcreteMaker maker);
  // Types 0 and 2 give the installed concrete source, made on `worker`;
  // every other type (and a missing maker) gives null with a warning.
  static qovix_refptr<IMediaPlayerSource> create(qovix_refptr<IMediaNodeFactory> factory,
                                                 const WorkerRef& worker,
                                                 MEDIA_PLAYER_SOURCE_TYPE type);
  // Makes a `Concrete` (constructed from `factory`, `worker` and `args`)
  // holding the caller's reference, on the worker; null when the worker
  // cannot run the task.
  template <typename Concrete, typename... Args>
  static qovix_refptr<Concrete> make(qovix_refptr<IMediaNodeFactory> factory,
                                     const WorkerRef& worker, Args&&... args) {
    qovix_refptr<Concrete> made;
    runOnWorker(worker, [&] {
      made = new ::rtc::RefCountedObject<Concrete>(factory, worker, std::forward<Args>(args)...);
    });
    return made;
  }

  // IMediaPlayerSource.
  int getSourceId() const override { return source_id_; }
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
  qovix_refptr<IAudioPcmDataSender> getAudioPcmDataSender() override;
  qovix_refptr<IVideoFrameSender> getVideoFrameSender() override;

  // The format check the concrete source's doOpen() runs: true when one
  // audio stream is 16-bit mono or stereo at 8000..48000 Hz in steps of
  // 100 Hz.
  bool checkStreamFormat();
  // The same over `count` streams that `read` describes.
  using StreamInfoReader = std::function<void(int64_t index, media::base::MediaStreamInfo* info)>;
  static bool checkStreamFormatOf(int64_t count, const StreamInfoReader& read);

  // Test hook: the open time-out of sources made afterwards.
  static void setOpenTimeoutMsForTesting(int timeout_ms);

 protected:
  MediaPlayerSourceImpl(qovix_refptr<IMediaNodeFactory> factory, WorkerRef worker);
  ~MediaPlayerSourceImpl() override;

  // What the concrete source provides; all run on the worker.
  virtual bool doOpen(const char* url, int64_t start_pos) = 0;
  virtual void doPlay() = 0;
  virtual void doPause() = 0;
  virtual bool doStop() = 0;
  virtual void doResume() = 0;
  virtual void doSeek(int64_t pos_ms) = 0;
  virtual void doGetDuration(int64_t* out) = 0;
  virtual void doGetPlayPosition(int64_t* out) = 0;
  virtual void doGetStreamCount(int64_t* out) = 0;
  virtual void doGetStreamInfo(int64_t index, media::base::MediaStreamInfo* info) = 0;
  virtual int doSetLoopCount(int64_t loop_count);
  virtual int doChangePlaybackSpeed(media::base::MEDIA_PLAYER_PLAYBACK_SPEED speed);
  virtual int doSelectAudioTrack(int64_t index);
  virtual int doSetPlayerOption(const char* key, int64_t value);
  virtual int doTakeScreenshot(const char* file_name);
  virtual int doSelectInternalSubtitle(int64_t index);
  virtual int doSetExternalSubtitle(const char* url);

  // For the concrete source, on the worker.
  void updateState(media::base::MEDIA_PLAYER_STATE state);
  void updateStateAndNotify(media::base::MEDIA_PLAYER_STATE state,
                            media::base::MEDIA_PLAYER_ERROR error);
  void notifyPositionChanged(int curr_pos_secs);
  void notifyCompleted();
  // Hands an interval of the decoded audio (interleaved 16-bit samples) to
  // the audio frame observers as it plays (onPlaybackAudioFrame), each with
  // a copy of its own. Worker only.
  void notifyAudioFrame(const int16_t* samples, int samples_per_channel, int channels,
                        int sample_rate, int64_t render_time_ms);
  // Extra plays after the current one; -1 endless. Worker only.
  int64_t loopCount() const { return loop_count_; }
  void setLoopCountOnWorker(int64_t loop_count) { loop_count_ = loop_count; }
  const WorkerRef& worker() const { return worker_; }
  const qovix_refptr<IAudioPcmDataSender>& pcmSender() const { return pcm_sender_; }
  const qovix_refptr<IVideoFrameSender>& videoFrameSender() const { return video_frame_sender_; }

  // Runs `task` on `worker` and waits (inline on the worker itself); the
  // worker's code when it cannot.
  static int runOnWorker(const WorkerRef& worker, const std::function<void()>& task);

 private:
  using Handler = std::function<int(const std::string& url, int64_t pos, int64_t* out,
                                    int64_t index, media::base::MediaStreamInfo* info,
                                    media::base::MEDIA_PLAYER_STATE previous)>;
  struct Row {
    MediaPlayerSourceAction action;
    media::base::MEDIA_PLAYER_STATE next;
    Handler handler;
  };
  struct Transition {
    media::base::MEDIA_PLAYER_STATE previous = media::base::PLAYER_REFUSED;
    Handler handler;
  };
  struct OpenAttempt;

  void buildStateTable();
  Transition findStateTransition(MediaPlayerSourceAction action);
  // Runs the action's handler when the table allows it; -1 when it does not.
  int runAction(MediaPlayerSourceAction action, const std::string& url, int64_t pos, int64_t* out,
                int64_t index, media::base::MediaStreamInfo* info);
  int runTask(const std::function<int()>& task);
  void notifyStateChanged(media::base::MEDIA_PLAYER_STATE state,
                          media::base::MEDIA_PLAYER_ERROR error);
  int openHandler(const std::string& url, int64_t pos);
  void runOpen(const std::string& url, int64_t pos, const std::shared_ptr<OpenAttempt>& attempt);
  // The handler of the seek and query rows: runs `query`, then restores
  // `previous`.
  int restoringHandler(const char* row, int64_t* out, media::base::MEDIA_PLAYER_STATE previous,
                       const std::function<void()>& query);

  const WorkerRef worker_;
  const int source_id_;
  const int open_timeout_ms_;
  std::shared_ptr<commons::ObserverManager<IMediaPlayerSourceObserver>> source_observers_;
  std::unique_ptr<commons::ObserverSet<IAudioFrameObserver>> audio_frame_observers_;
  // The observers' copy of an interval. Worker only.
  std::vector<int16_t> observed_audio_;
  // Worker only.
  qovix_refptr<IMediaNodeFactory> factory_;
  qovix_refptr<IAudioPcmDataSender> pcm_sender_;
  qovix_refptr<IVideoFrameSender> video_frame_sender_;
  int64_t loop_count_ = 0;
  // The open whose outcome is still awaited; the time-out and the late
  // completion race for it. Worker only.
  std::shared_ptr<OpenAttempt> pending_open_;

  mutable commons::Mutex state_mutex_;
  std::atomic<int32_t> state_{media::base::PLAYER_IDLE};
  // Built by the constructor, read-only afterwards.
  std::unordered_multimap<int32_t, Row> state_table_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_MEDIA_PLAYER_SOURCE_IMPL_H_
