#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_FRAME_OBSERVER_WRAPPER_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_FRAME_OBSERVER_WRAPPER_H_

// Delivers a connection's audio to the application's IAudioFrameObserver
// in the formats it asked for: recorded frames, playback frames, each
// remote user's frames before mixing, and a "mixed" stream that pairs
// queued recorded and playback frames and combines them. Each path has its
// own resampler (one per remote user for the before-mixing path), so the
// filter state runs on from frame to frame.
//
//   AudioFrameObserverWrapper wrapper;
//   wrapper.setRecordingParameters(2, 1, 16000);
//   wrapper.setObserver(&observer);
//   capture_processor->addSink(&wrapper);   // recorded frames
//
// Thread: recorded frames arrive on the thread that sends them (the
// capture thread, a PCM track's pusher, a transmit mixer's worker), playback
// frames on the thread that plays or pulls them, before-mixing frames on the
// playout side; parameters and observers are set on the major worker. Two
// threads may hand frames of one path at once (a connection's senders while
// its road changes, the device's playout and an application's pull): each
// path's conversions hold the path's lock, which no other lock is taken
// under but the queue's. The queues, the per-user map and the observer set
// each have their own lock; none is held while calling out.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"
#include "sek_sdk/src/main/core/audio/audio_frame_combiner.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class AudioFrameObserverWrapper : public IAudioFrameSink {
 public:
  static constexpr const char* kTag = "[AFO]";
  static constexpr size_t kMaxQueuedFrames = 10;

  struct Parameters {
    int32_t bytesPerSample = 0;
    int32_t numberOfChannels = 0;
    int32_t sampleRateHz = 0;
    bool active() const { return numberOfChannels != 0 && sampleRateHz != 0; }
  };

  // The combiner defaults to SaturatingFrameCombiner.
  explicit AudioFrameObserverWrapper(std::unique_ptr<IAudioFrameCombiner> combiner = nullptr);
  ~AudioFrameObserverWrapper() override;
  AudioFrameObserverWrapper(const AudioFrameObserverWrapper&) = delete;
  AudioFrameObserverWrapper& operator=(const AudioFrameObserverWrapper&) = delete;

  void setPlaybackParameters(int32_t bytes_per_sample, int32_t channels, int32_t rate);
  void setRecordingParameters(int32_t bytes_per_sample, int32_t channels, int32_t rate);
  void setMixedParameters(int32_t bytes_per_sample, int32_t channels, int32_t rate);
  // Refused (warning) once an active block is set.
  void setPlaybackBeforeMixingParameters(int32_t bytes_per_sample, int32_t channels, int32_t rate);

  // True when the first observer arrives; a replacement answers false.
  bool setObserver(IAudioFrameObserver* observer);
  // True when the last observer goes; otherwise false, dropping every
  // per-user resampler. Null clears the set.
  bool removeObserver(IAudioFrameObserver* observer);
  void removeUser(uid_t uid);

  // Recorded frames (capture thread); always 0.
  int onRecordedFrame(const webrtc::AudioFrame& frame);
  void onFrame(const webrtc::AudioFrame& frame) override { onRecordedFrame(frame); }
  // Played frames (playout thread); always 0.
  int onPlaybackFrame(size_t channels, int rate, const int16_t* samples, size_t total_samples,
                      int64_t timestamp);
  // A remote user's frame before mixing; false while that path is not set.
  bool onFrameBeforeMixing(uid_t uid, const IAudioFrameObserver::AudioFrame& frame);

  size_t userResamplers();
  uint64_t droppedRecordFrames();
  uint64_t droppedPlaybackFrames();

 private:
  enum Path { kRecord, kPlayback, kMixed, kBeforeMixing };
  struct Format {
    int32_t bytes = 0;
    int32_t channels = 0;
    int32_t rate = 0;
  };
  struct Queued {
    int64_t timeMs = 0;
    int64_t renderTimeMs = 0;
    std::unique_ptr<webrtc::AudioFrame> frame;
  };
  using Resampler = webrtc::PushResampler<int16_t>;

  std::vector<IAudioFrameObserver*> observers();
  void deliver(Path path, const webrtc::AudioFrame& frame, int32_t bytes_per_sample,
               int64_t render_time_ms, uid_t uid);

  mutable commons::Mutex params_mutex_;
  Parameters playback_ GUARDED_BY(params_mutex_);
  Parameters recording_ GUARDED_BY(params_mutex_);
  Parameters mixed_ GUARDED_BY(params_mutex_);
  Parameters before_mixing_ GUARDED_BY(params_mutex_);
  Parameters params(Path path) const EXCLUDES(params_mutex_);
  void store(Path path, const Parameters& block) EXCLUDES(params_mutex_);

  // Learnt once each: the record format under the record lock, the
  // playback and mix formats under the playback lock; each is read by the
  // other side once its flag is set.
  std::atomic<int32_t> record_channels_{0};
  std::atomic<int32_t> record_rate_{0};
  std::atomic<bool> record_format_learnt_{false};
  std::atomic<int32_t> mix_channels_{0};
  std::atomic<int32_t> mix_rate_{0};
  std::atomic<bool> mix_format_learnt_{false};

  // A resampler serves one thread at a time.
  commons::Mutex record_mutex_;
  Resampler record_resampler_ GUARDED_BY(record_mutex_);
  Resampler record_to_mix_ GUARDED_BY(record_mutex_);
  commons::Mutex playback_mutex_;
  Format playback_format_ GUARDED_BY(playback_mutex_);
  Resampler playback_resampler_ GUARDED_BY(playback_mutex_);
  Resampler playback_to_mix_ GUARDED_BY(playback_mutex_);
  Resampler combined_to_mixed_ GUARDED_BY(playback_mutex_);
  std::unique_ptr<IAudioFrameCombiner> combiner_;

  commons::Mutex observers_mutex_;
  std::vector<IAudioFrameObserver*> observers_ GUARDED_BY(observers_mutex_);

  commons::Mutex users_mutex_;
  // Shared so that a conversion in progress keeps its resampler while
  // removeUser erases it.
  std::map<uid_t, std::shared_ptr<Resampler>> user_resamplers_ GUARDED_BY(users_mutex_);

  commons::Mutex queue_mutex_;
  std::deque<Queued> playback_queue_ GUARDED_BY(queue_mutex_);
  std::deque<Queued> record_queue_ GUARDED_BY(queue_mutex_);
  uint64_t dropped_record_ GUARDED_BY(queue_mutex_) = 0;
  uint64_t dropped_playback_ GUARDED_BY(queue_mutex_) = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_FRAME_OBSERVER_WRAPPER_H_
