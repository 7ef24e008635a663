#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_PCM_TRACK_SOURCE_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_PCM_TRACK_SOURCE_H_

// The source behind a PCM track: the application's pushes, of any length,
// are cut into 10 ms frames. Each frame as pushed goes to the local
// playback sink; then the publish gain and the track's filter chain apply,
// and the frame goes to the track's audio sinks and, while an output is
// set (the track is published), to the output that sends it. The
// connection's send road is driven by the pushes themselves, so no frame
// waits here for a clock of its own.
//
//   auto source = std::make_shared<PcmTrackSource>();
//   source->addSink(adapter);
//   source->setOutput(engine->pcmInput());
//   source->push(samples, 0, 480, 2, 1, 48000);  // 10 ms mono
//
// Threads: pushes on the application's threads, one at a time (they are
// serialised); the setters on any thread (the track's major worker). A sink
// or output removed while a push uses it lives until that push is done.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/audio_filter.h"
#include "sek_sdk/src/engine_adapter/audio_pcm_input.h"
#include "sek_sdk/src/engine_adapter/audio_track_engine.h"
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

  // 16-bit interleaved PCM, `bytes_per_sample` covering every channel (2
  // per channel), 1 or 2 channels, 8000..48000 Hz. False for anything else.
  bool push(const void* data, uint32_t capture_timestamp, size_t samples_per_channel,
            size_t bytes_per_sample, size_t channels, uint32_t sample_rate);

  // 0..1 (the publish volume / 100).
  void setGain(float gain) { gain_.store(gain); }
  float gain() const { return gain_.load(); }
  // Null: no filtering.
  void setFilter(::rtc::scoped_refptr<IAudioFilter> filter);
  // Null: nothing is sent.
  void setOutput(std::shared_ptr<IAudioPcmInput> output);
  bool hasOutput() const;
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

  // One 10 ms frame through playback, gain, filter, sinks and output.
  void deliver(webrtc::AudioFrame* frame) REQUIRES(push_mutex_);

  std::atomic<float> gain_{1.0f};
  std::atomic<uint32_t> id_{0};
  std::atomic<uint32_t> pushed_{0};
  std::atomic<uint32_t> sent_{0};
  std::atomic<uint32_t> dropped_{0};

  mutable commons::Mutex mutex_;
  // Replaced whole, so that a push reads them without holding the lock.
  std::shared_ptr<const SinkList> sinks_ GUARDED_BY(mutex_) = std::make_shared<SinkList>();
  std::shared_ptr<IAudioPcmInput> output_ GUARDED_BY(mutex_);
  std::shared_ptr<IAudioFrameSink> playback_ GUARDED_BY(mutex_);
  ::rtc::scoped_refptr<IAudioFilter> filter_ GUARDED_BY(mutex_);

  commons::Mutex push_mutex_;
  // The samples of a frame not yet complete, in the format they came in.
  std::vector<int16_t> held_ GUARDED_BY(push_mutex_);
  size_t held_channels_ GUARDED_BY(push_mutex_) = 0;
  uint32_t held_rate_ GUARDED_BY(push_mutex_) = 0;
  uint32_t timestamp_ GUARDED_BY(push_mutex_) = 0;
  webrtc::AudioFrame frame_ GUARDED_BY(push_mutex_);
  AudioPcmFrame filter_in_ GUARDED_BY(push_mutex_);
  AudioPcmFrame filter_out_ GUARDED_BY(push_mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_PCM_TRACK_SOURCE_H_
