#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_PCM_TRACK_SOURCE_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_PCM_TRACK_SOURCE_H_

// The source behind a PCM track: the application's pushes, of any length,
// are cut into 10 ms frames. Each frame as pushed goes to the local
// playback sink; then the publish gain and the track's filter chain apply,
// and the frame goes to the track's audio sinks and, while an output is
// set (the track is published), to the output that sends it (the
// connection's input, which sends it at once or queues it for the mixer
// beside the microphone). No frame waits here for a clock of its own.
//
//   auto source = std::make_shared<PcmTrackSource>();
//   source->start(id, 1.0f);
//   source->addSink(adapter);
//   source->setOutput(engine->pcmInput());
//   source->push(samples, 0, 480, 2, 1, 48000);  // 10 ms mono
//
// Thread: pushes on the application's threads, one at a time (they are
// serialised); the setters on any thread (the track's major worker). A sink
// or output removed while a push uses it lives until that push is done.

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/base/audio_filter.h"
#include "sek_sdk/src/engine_adapter/base/audio_pcm_input.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class PcmTrackSource {
 public:
  struct Counters {
    // 10 ms frames cut from the pushes.
    uint32_t pushed = 0;
    // Frames the output took.
    uint32_t sent = 0;
    // Frames published (an output set) that the output refused.
    uint32_t dropped = 0;
  };

  PcmTrackSource() = default;
  PcmTrackSource(const PcmTrackSource&) = delete;
  PcmTrackSource& operator=(const PcmTrackSource&) = delete;

  enum class Pushed {
    // Not 16-bit PCM of 1 or 2 channels at 8000..48000 Hz, or the source is
    // stopped.
    kRefused,
    // Taken, but a frame went unsent: no output, or the output refused it.
    kUnsent,
    // Taken, every frame cut from it sent (none may have been complete).
    kSent,
  };
  // 16-bit interleaved PCM, `bytes_per_sample` covering every channel (2
  // per channel), 1 or 2 channels, 8000..48000 Hz.
  Pushed push(const void* data, uint32_t capture_timestamp, size_t samples_per_channel,
              size_t bytes_per_sample, size_t channels, uint32_t sample_rate);

  // From now on pushes are taken, counted afresh, with the id and gain.
  void start(uint32_t id, float gain);
  // Pushes are refused; what it was given to use is let go.
  void stop();
  bool started() const { return started_.load(); }

  // 0..1 (the publish volume / 100).
  void setGain(float gain) { gain_.store(gain); }
  float gain() const { return gain_.load(); }
  // Null: no filtering.
  void setFilter(::rtc::scoped_refptr<IAudioFilter> filter);
  // Null: nothing is sent.
  void setOutput(std::shared_ptr<IAudioPcmInput> output);
  // Null: no local playback.
  void setPlayback(std::shared_ptr<IAudioFrameSink> playback);
  // False when `sink` is there already (add) or not there (remove).
  bool addSink(const std::shared_ptr<IAudioFrameSink>& sink);
  bool removeSink(const IAudioFrameSink* sink);
  size_t sinkCount() const;

  void setId(uint32_t id) { id_.store(id); }
  uint32_t id() const { return id_.load(); }
  Counters counters() const;

 private:
  using SinkList = std::vector<std::shared_ptr<IAudioFrameSink>>;
  // What the setters chose; replaced whole, never changed once made.
  struct Choices {
    SinkList sinks;
    std::shared_ptr<IAudioPcmInput> output;
    std::shared_ptr<IAudioFrameSink> playback;
    ::rtc::scoped_refptr<IAudioFilter> filter;
  };

  // Replaces the choices by `change` applied to a copy of them.
  template <typename Change>
  void choose(Change change) EXCLUDES(mutex_);
  // push() with its arguments checked, under the push lock; what the push
  // stopped using goes to `released`.
  Pushed pushLocked(const int16_t* samples, uint32_t capture_timestamp, size_t samples_per_channel,
                    size_t channels, uint32_t sample_rate, std::shared_ptr<const Choices>* released)
      REQUIRES(push_mutex_) EXCLUDES(mutex_);
  // Lets go of the choices the pushes used when they have changed since and
  // no push is running.
  void dropUsedChoices() EXCLUDES(push_mutex_);
  // One 10 ms frame through playback, gain, filter, sinks and output:
  // `samples` themselves when nothing changes or looks at them, else a
  // copy. False when the output did not take it.
  bool deliver(const Choices& choices, const int16_t* samples, size_t samples_per_channel,
               size_t channels, uint32_t sample_rate) REQUIRES(push_mutex_);

  std::atomic<bool> started_{false};
  // Raised by every start: a push of a new start forgets the samples held.
  std::atomic<uint32_t> starts_{0};
  std::atomic<float> gain_{1.0f};
  std::atomic<uint32_t> id_{0};
  // Raised by the push holding push_mutex_, read and reset anywhere.
  std::atomic<uint32_t> pushed_{0};
  std::atomic<uint32_t> sent_{0};
  std::atomic<uint32_t> dropped_{0};

  mutable commons::Mutex mutex_;
  std::shared_ptr<const Choices> choices_ GUARDED_BY(mutex_) = std::make_shared<Choices>();
  // Raised with every change of choices_, under mutex_.
  std::atomic<uint64_t> choices_version_{0};

  commons::Mutex push_mutex_;
  // The choices the pushes use, taken from choices_ when the version
  // moved: a steady push reads them without a lock or a reference count.
  // A change lets go of them at once unless a push is running, which then
  // does so when it ends.
  std::shared_ptr<const Choices> used_choices_ GUARDED_BY(push_mutex_);
  // The version of used_choices_; written under push_mutex_.
  std::atomic<uint64_t> used_version_{0};
  // The thread of the push running (a null handle between pushes), so that
  // a change made from inside a push does not try the lock its own thread
  // holds.
  std::atomic<pthread_t> pushing_thread_{};
  // The samples of a frame not yet complete, in the format they came in.
  std::vector<int16_t> held_ GUARDED_BY(push_mutex_);
  size_t held_channels_ GUARDED_BY(push_mutex_) = 0;
  uint32_t held_rate_ GUARDED_BY(push_mutex_) = 0;
  uint32_t timestamp_ GUARDED_BY(push_mutex_) = 0;
  uint32_t held_start_ GUARDED_BY(push_mutex_) = 0;
  webrtc::AudioFrame frame_ GUARDED_BY(push_mutex_);
  AudioPcmFrame filter_in_ GUARDED_BY(push_mutex_);
  AudioPcmFrame filter_out_ GUARDED_BY(push_mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_PCM_TRACK_SOURCE_H_
