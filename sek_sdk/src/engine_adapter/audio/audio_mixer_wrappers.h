#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_MIXER_WRAPPERS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_MIXER_WRAPPERS_H_

// AudioMixerWrapper, the transmit mixer: local audio that does not come
// from the microphone (custom PCM, media-player audio) is added as up to
// three sources; while it has sources, a 10 ms timer mixes them and hands
// the mix to an audio transport as if it had been recorded. It also owns the
// audio send stream of the connection it is attached to. (The pipeline's
// PCM-source playback mixer is the engine's AudioCaptureMixerWrapper.)
//
// Thread: the transmit mixer's source changes, timer and transport changes
// run on its worker; attach, detach, the setters and getters on the audio
// tracks' worker; Mix on the caller's thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "media_engine2/qovix/call/call_streams.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/api/audio_transport.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/audio/audio_send_stream.h"
#include "sek_sdk/src/engine_adapter/audio/audio_pcm_source_node.h"
#include "sek_sdk/src/engine_adapter/audio/audio_stream_builder.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace rtc {

// The mixer that does the mixing.
class IAudioMixer {
 public:
  virtual ~IAudioMixer() = default;
  virtual bool addSource(IAudioMixerSource* source) = 0;
  virtual void removeSource(IAudioMixerSource* source) = 0;
  virtual void mix(size_t channels, webrtc::AudioFrame* frame) = 0;
};

// What the transmit mixer does with a send stream beyond making it.
class IAudioSendStreamAccess {
 public:
  virtual ~IAudioSendStreamAccess() = default;
  virtual void start(webrtc::CallAudioSendStream* stream) = 0;
  virtual void stop(webrtc::CallAudioSendStream* stream) = 0;
  // 0..32767.
  virtual int audioLevel(webrtc::CallAudioSendStream* stream) = 0;
  virtual webrtc::AudioSendStream::Stats stats(webrtc::CallAudioSendStream* stream) = 0;
};

// Where the transmit mixer's work runs. The timer stops when released.
class ITxMixerWorker {
 public:
  class Timer {
   public:
    virtual ~Timer() = default;
  };
  virtual ~ITxMixerWorker() = default;
  // Runs `task` on the worker and returns when it has run.
  virtual void runSync(const std::function<void()>& task) = 0;
  // On the worker: a timer calling `tick` every `interval_ms`, started.
  virtual std::unique_ptr<Timer> startTimer(std::function<void()> tick, uint64_t interval_ms) = 0;
  // Wall clock, ms.
  virtual uint64_t nowMs() = 0;
};

// The worker's own timers and the system clock.
std::unique_ptr<ITxMixerWorker> makeTxMixerWorker(std::shared_ptr<commons::BaseWorker> worker);

struct AudioMixerInfo {
  int codecKey = 0;
  int audioProfile = 0;
  int audioScenario = 0;
  int sources = 0;
  uint32_t localSsrc = 0;
  bool sending = false;
};

// What the audio tracks read of the transmit mixer's send stream.
struct AudioSendStatsRecord {
  static constexpr size_t kCodecNameSize = 60;
  uint32_t localSsrc = 0;
  int64_t bytesSent = 0;
  int32_t packetsSent = 0;
  int32_t packetsLost = 0;
  float fractionLost = 0;
  char codecName[kCodecNameSize] = {};
  int32_t extSeqnum = 0;
  int32_t jitterMs = 0;
  int64_t rttMs = 0;
  int32_t audioLevel = 0;
  double totalInputEnergy = 0;
  double totalInputDuration = 0;
  bool typingNoiseDetected = false;
};

class AudioMixerWrapper {
 public:
  static constexpr int kMaxSources = 3;
  static constexpr uint64_t kTickMs = 10;

  AudioMixerWrapper(std::unique_ptr<ITxMixerWorker> worker, std::unique_ptr<IAudioMixer> mixer,
                    std::shared_ptr<IAudioSendStreamAccess> streams);
  ~AudioMixerWrapper();
  AudioMixerWrapper(const AudioMixerWrapper&) = delete;
  AudioMixerWrapper& operator=(const AudioMixerWrapper&) = delete;

  bool addSource(IAudioMixerSource* source);
  void removeSource(IAudioMixerSource* source);
  void mix(size_t channels, webrtc::AudioFrame* frame);
  void setTransport(webrtc::AudioTransport* transport);

  void attach(int codec_key, std::shared_ptr<IAudioSendProcessor> processor,
              webrtc::Transport* sink_transport, int send_mode);
  void detach();
  int setAudioEncoderConfiguration(int audio_profile);
  int setAudioScenario(int scenario);
  AudioMixerInfo getMixerInfo();
  // Nothing is written without a send stream.
  void getSendLevel(int* level);
  // False (and a zeroed record) without a send stream.
  bool getSendStats(AudioSendStatsRecord* record);

 private:
  void onTick();
  void stopSendStream() REQUIRES(stream_mutex_);

  const std::unique_ptr<ITxMixerWorker> worker_;
  const std::unique_ptr<IAudioMixer> mixer_;
  const std::shared_ptr<IAudioSendStreamAccess> streams_;

  commons::Mutex stream_mutex_;
  int codec_key_ GUARDED_BY(stream_mutex_) = 1;
  int audio_profile_ GUARDED_BY(stream_mutex_) = 0;
  int audio_scenario_ GUARDED_BY(stream_mutex_) = 0;
  std::shared_ptr<IAudioSendProcessor> processor_ GUARDED_BY(stream_mutex_);
  uint32_t local_ssrc_ GUARDED_BY(stream_mutex_) = 0;
  webrtc::CallAudioSendStream* send_stream_ GUARDED_BY(stream_mutex_) = nullptr;
  AudioSendStatsRecord stats_cache_ GUARDED_BY(stream_mutex_);
  int payload_type_ GUARDED_BY(stream_mutex_) = 254;
  int send_mode_ GUARDED_BY(stream_mutex_) = 0;

  // Worker only.
  webrtc::AudioTransport* transport_ = nullptr;
  std::unique_ptr<ITxMixerWorker::Timer> timer_;
  std::unique_ptr<webrtc::AudioFrame> mix_frame_;
  int sources_ = 0;
  uint64_t schedule_start_ = 0;
  uint64_t frames_sent_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_AUDIO_MIXER_WRAPPERS_H_
