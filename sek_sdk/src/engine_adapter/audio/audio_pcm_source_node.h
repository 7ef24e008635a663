#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_PCM_SOURCE_NODE_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_PCM_SOURCE_NODE_H_

// The node behind a PCM track: the application pushes PCM of any length, the
// node cuts it into 10 ms chunks, applies the track's gain and audio filter,
// shows each chunk to the track's sinks and keeps it for the audio mixer,
// which pulls one chunk per 10 ms in the rate it wants.
//
//   AudioPcmSourceNode node;
//   node.pushFrame(samples, 0, 480, 4, 2, 48000);  // 10 ms stereo
//   node.getAudioFrameWithInfo(48000, &frame);     // muted until 16 chunks wait
//
// At most kDefaultCapacity chunks (about 1 s) wait; beyond that the oldest
// go. The gain, the filter and the sinks run outside the node's lock, so a
// sink may push into the node again.
//
// Thread: pushes on application threads, pulls on the mixer's audio thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/audio/audio_node_base.h"
#include "sek_sdk/src/engine_adapter/base/audio_filter.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// What the mixer asks of each of its sources.
class IAudioMixerSource {
 public:
  enum AudioFrameInfo { kNormal = 0, kMuted = 1, kError = 2 };
  virtual AudioFrameInfo getAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) = 0;
  virtual uint32_t ssrc() const = 0;
  virtual int preferredSampleRate() const = 0;

 protected:
  virtual ~IAudioMixerSource() = default;
};

// Sees every 10 ms chunk of a PCM node.
class IAudioFrameSink {
 public:
  virtual ~IAudioFrameSink() = default;
  virtual int onFrame(const webrtc::AudioFrame& frame) = 0;
};

// Told when the mixer first pulls (the track's local audio has started).
class IAudioPcmSourceObserver {
 public:
  virtual void onPcmSourceStarted() = 0;

 protected:
  virtual ~IAudioPcmSourceObserver() = default;
};

class AudioPcmSourceNode : public AudioNodeBase, public IAudioMixerSource {
 public:
  // About one second of 10 ms chunks.
  static constexpr size_t kDefaultCapacity = 100;
  // Chunks that must wait before the first one is handed out.
  static constexpr size_t kStartupReserve = 16;

  struct Statistics {
    uint32_t buffered = 0;
    uint32_t mutedPulls = 0;
    uint32_t deliveredPulls = 0;
    uint32_t pushedFrames = 0;
    uint32_t droppedChunks = 0;
  };

  explicit AudioPcmSourceNode(size_t capacity = kDefaultCapacity);
  ~AudioPcmSourceNode() override;

  int operation1() override { return 0; }
  int operation2() override { return 0; }
  int operation3() override { return 0; }

  // Interleaved 16-bit PCM: 1 or 2 channels, 2 bytes per sample and
  // channel, 8000..48000 Hz in steps of 100. -2 for anything else.
  int pushFrame(const void* data, uint32_t timestamp, size_t samples_per_channel,
                size_t bytes_per_sample, size_t channels, int sample_rate);

  AudioFrameInfo getAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) override;
  uint32_t ssrc() const override { return ssrc_.load(); }
  int preferredSampleRate() const override;

  void setSsrc(uint32_t ssrc) { ssrc_.store(ssrc); }
  void addObserver(IAudioPcmSourceObserver* observer);
  void removeObserver(IAudioPcmSourceObserver* observer);
  void setAudioFilter(::rtc::scoped_refptr<IAudioFilter> filter);
  void setGain(float gain);
  // Both answer false only for a sink that is not there.
  bool addSink(IAudioFrameSink* sink, std::shared_ptr<IAudioFrameSink> reference);
  bool removeSink(IAudioFrameSink* sink);
  Statistics getStatistics() const;

 private:
  struct Chunk {
    uint32_t timestamp = 0;
    size_t samplesPerChannel = 0;
    size_t channels = 0;
    int sampleRate = 0;
    std::vector<int16_t> samples;
  };
  struct Input {
    uint32_t timestamp = 0;
    size_t samplesPerChannel = 0;
    size_t channels = 0;
    int sampleRate = 0;
    std::vector<int16_t> samples;
  };

  // One 10 ms chunk from the queued input, if it holds that much.
  bool cutChunk(Chunk* chunk) REQUIRES(mutex_);
  void process(Chunk* chunk, float gain, IAudioFilter* filter);
  std::shared_ptr<Chunk> takeSpare() REQUIRES(mutex_);
  void dropOldestInput() REQUIRES(mutex_);

  const size_t capacity_;
  std::atomic<uint32_t> ssrc_{0};
  commons::ObserverSet<IAudioPcmSourceObserver> observers_;

  mutable commons::Mutex mutex_;
  std::vector<std::pair<IAudioFrameSink*, std::shared_ptr<IAudioFrameSink>>> sinks_
      GUARDED_BY(mutex_);
  ::rtc::scoped_refptr<IAudioFilter> filter_ GUARDED_BY(mutex_);
  float gain_ GUARDED_BY(mutex_) = 1.0f;
  // Oldest first. Both stay short (the buffer at most its capacity), and
  // plain vectors stop allocating once they have grown.
  std::vector<Input> input_ GUARDED_BY(mutex_);
  size_t consumed_samples_ GUARDED_BY(mutex_) = 0;
  std::vector<std::shared_ptr<Chunk>> buffer_ GUARDED_BY(mutex_);
  // Chunks handed back by pulls, sample storage of used-up input and the
  // lists pushes collect their chunks in, all reused by later pushes.
  std::vector<std::shared_ptr<Chunk>> spare_ GUARDED_BY(mutex_);
  std::vector<std::vector<int16_t>> spare_samples_ GUARDED_BY(mutex_);
  std::vector<std::vector<std::shared_ptr<Chunk>>> spare_lists_ GUARDED_BY(mutex_);
  bool started_ GUARDED_BY(mutex_) = false;
  int last_pulled_rate_ GUARDED_BY(mutex_) = 0;
  Statistics stats_ GUARDED_BY(mutex_);

  // The pulling side's own resampler and output room.
  commons::Mutex pull_mutex_;
  webrtc::PushResampler<int16_t> resampler_ GUARDED_BY(pull_mutex_);
  std::vector<int16_t> resampled_ GUARDED_BY(pull_mutex_);
};

// Hands each chunk to an application's audio sink in the rate and channel
// count it asked for.
class IAudioPcmFrameSink {
 public:
  virtual ~IAudioPcmFrameSink() = default;
  virtual bool onAudioFrame(const AudioPcmFrame& frame) = 0;
};

class AudioPcmSinkAdapter : public IAudioFrameSink {
 public:
  AudioPcmSinkAdapter(std::shared_ptr<IAudioPcmFrameSink> sink, int sample_rate, size_t channels);
  // -1 without a sink.
  int onFrame(const webrtc::AudioFrame& frame) override;

 private:
  const std::shared_ptr<IAudioPcmFrameSink> sink_;
  const int sample_rate_;
  const size_t channels_;
  commons::Mutex mutex_;
  webrtc::PushResampler<int16_t> resampler_ GUARDED_BY(mutex_);
  std::unique_ptr<webrtc::AudioFrame> converted_ GUARDED_BY(mutex_);
  std::unique_ptr<AudioPcmFrame> out_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_PCM_SOURCE_NODE_H_
