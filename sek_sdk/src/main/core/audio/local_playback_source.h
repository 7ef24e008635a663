#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_LOCAL_PLAYBACK_SOURCE_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_LOCAL_PLAYBACK_SOURCE_H_

// Plays the microphone back locally: a sink of a capture-side frame
// processor that queues each processed frame, and a mixer source that the
// local-playback or ear-monitor mixer pulls from. The queue starts with
// `depth` silent placeholders (6, or 1 for in-ear monitoring with filters),
// so playback trails capture by that many 10 ms frames, and holds at most
// 16 frames. Delivered samples are scaled by the volume with 16-bit
// saturation.
//
//   LocalPlaybackSource source;
//   capture_processor->addSink(&source);
//   local_playback_mixer->addSource(&source);
//
// Thread: pushed on the capture thread, pulled on the playout thread; the
// queue and counters are under one lock, the volume is atomic.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"
#include "sek_sdk/src/main/core/audio/bounded_ring.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class LocalPlaybackSource : public IAudioMixerSource, public IAudioFrameSink {
 public:
  static constexpr int kDefaultDepth = 6;
  static constexpr size_t kMaxQueuedFrames = 16;

  LocalPlaybackSource();
  ~LocalPlaybackSource() override;
  LocalPlaybackSource(const LocalPlaybackSource&) = delete;
  LocalPlaybackSource& operator=(const LocalPlaybackSource&) = delete;

  // Pads with placeholders or drops the oldest frames to `depth` queued
  // (at most 16).
  void setDepth(int depth);

  void onFrame(const webrtc::AudioFrame& frame) override;
  int GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) override;
  int Ssrc() const override { return id_; }
  int PreferredSampleRate() const override;

  void setVolume(float volume) { volume_.store(volume); }
  float volume() const { return volume_.load(); }

  struct Counters {
    uint64_t delivered = 0;
    int64_t delaySumMs = 0;
    int32_t queueLength = 0;
  };
  Counters counters();
  size_t queued();

  // Scales interleaved samples by `factor`, rounding half away from zero
  // and saturating to 16 bits.
  static void scaleSamples(int16_t* samples, size_t count, float factor);

 private:
  struct Entry {
    webrtc::AudioFrame* frame = nullptr;  // sample rate 0: a placeholder
    int64_t pushMs = 0;
  };
  Entry placeholder() REQUIRES(mutex_);
  void recycle(webrtc::AudioFrame* frame) REQUIRES(mutex_);

  const int32_t id_;
  mutable commons::Mutex mutex_;
  Counters counters_ GUARDED_BY(mutex_);
  int32_t preferred_rate_ GUARDED_BY(mutex_) = 0;
  BoundedRing<Entry, kMaxQueuedFrames> queue_ GUARDED_BY(mutex_);
  std::vector<webrtc::AudioFrame*> spare_ GUARDED_BY(mutex_);
  int32_t requested_rate_ GUARDED_BY(mutex_) = 0;
  int32_t depth_ GUARDED_BY(mutex_) = kDefaultDepth;
  // Used only by the pulling thread.
  webrtc::PushResampler<int16_t> resampler_;
  std::atomic<float> volume_{1.0f};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_LOCAL_PLAYBACK_SOURCE_H_
