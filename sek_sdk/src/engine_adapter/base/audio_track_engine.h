#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_TRACK_ENGINE_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_TRACK_ENGINE_H_

// What the audio tracks drive of the audio engine: the shared audio state
// with its device module, transport, transport wrapper, mixers and frame
// processors; the audio options manager; the audio processor node that makes
// receive streams for remote tracks. Only the operations the tracks call are
// here; the engine's own classes implement them. The process's audio engine
// is installed in a slot:
//
//   setAudioTrackEngine(engine);                 // engine start-up
//   auto engine = audioTrackEngine();            // a track, on the major worker
//   if (engine) state = engine->audioState();
//
// Thread: each interface says where it is called; the slot is thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/api/audio_transport.h"
#include "media_engine2/webrtc/audio/audio_receive_stream.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/base/audio_filter.h"
#include "sek_sdk/src/engine_adapter/base/audio_options.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace webrtc {
class Transport;
}  // namespace webrtc

namespace qovix {
namespace rtc {

// Takes each frame a processor has processed (capture thread).
class IAudioFrameSink {
 public:
  virtual void onFrame(const webrtc::AudioFrame& frame) = 0;

 protected:
  virtual ~IAudioFrameSink() = default;
};

// A frame source mixed into each processed frame: the processor takes a
// frame (null: nothing this time), mixes it in and gives it back.
class IAudioMixInput {
 public:
  virtual webrtc::AudioFrame* takeFrame() = 0;
  virtual void returnFrame(webrtc::AudioFrame* frame) = 0;

 protected:
  virtual ~IAudioMixInput() = default;
};

// Where the transmit mixer delivers each mixed frame (its timer thread), in
// the shape of a recorded-data call.
class IMixedFrameOutput {
 public:
  virtual void deliverMixedFrame(const int16_t* samples, size_t samples_per_channel,
                                 size_t bytes_per_sample, size_t channels,
                                 uint32_t sample_rate) = 0;

 protected:
  virtual ~IMixedFrameOutput() = default;
};

// A frame processor of the capture path: applies its target, mixes in its
// mix inputs and hands the result to its sinks. Output mode 1: sinks get
// the processed and mixed frame; 0: the frame before mixing.
class IAudioFrameProcessor {
 public:
  virtual int setOption(int32_t output_mode) = 0;
  // Null clears it.
  virtual void setTarget(const ::rtc::scoped_refptr<IAudioFilter>& target) = 0;
  // Replaces every mix input by `input`.
  virtual void setMixInput(IAudioMixInput* input) = 0;
  virtual void removeMixInput(IAudioMixInput* input) = 0;
  // One registration per call; null ignored.
  virtual void addSink(IAudioFrameSink* sink) = 0;
  virtual void removeSink(IAudioFrameSink* sink) = 0;
  // Processes one 10 ms frame in place (the audio thread of its path); an
  // empty frame (0 samples per channel) may be filled from the mix input.
  // Processors that only record their settings leave the frame.
  virtual void processFrame(webrtc::AudioFrame* frame) { (void)frame; }

 protected:
  virtual ~IAudioFrameProcessor() = default;
};

// The media engine's audio transport as the tracks see it. It is also the
// transmit mixer's frame output while no track is published.
class IAudioTransportControl : public IMixedFrameOutput {
 public:
  // Null clears it.
  virtual void setCaptureProcessor(IAudioFrameProcessor* processor) = 0;
  // +1 or -1; while above 0 captured audio is processed and sent.
  virtual void updateCaptureUsers(int delta) = 0;
  // The receiver of recorded audio that the wrapper forwards to.
  virtual webrtc::AudioTransport* recordingCallback() = 0;

 protected:
  ~IAudioTransportControl() override = default;
};

// The wrapper between the device module and the audio transport.
class IAudioTransportWrapper {
 public:
  // Null clears it.
  virtual void setRecordingCallback(webrtc::AudioTransport* callback) = 0;
  virtual void setRecordedFrameProcessor(IAudioFrameProcessor* processor) = 0;
  virtual void startLocalPlayback() = 0;
  virtual void stopLocalPlayback() = 0;
  // Volume in percent (0..400 kept); -1 without an audio processing module.
  virtual int setCaptureGain(int volume) = 0;
  virtual int getCaptureGain(int* volume) = 0;

 protected:
  virtual ~IAudioTransportWrapper() = default;
};

// A source a media-engine mixer pulls from (playout thread). Answers 0 for
// a normal frame, 1 for muted.
class IAudioMixerSource {
 public:
  static constexpr int kNormal = 0;
  static constexpr int kMuted = 1;

  // The media engine's own names for a mixer source.
  // NOLINTBEGIN(readability-identifier-naming)
  virtual int GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) = 0;
  virtual int Ssrc() const = 0;
  virtual int PreferredSampleRate() const = 0;
  // NOLINTEND(readability-identifier-naming)

 protected:
  virtual ~IAudioMixerSource() = default;
};

class IAudioSourceMixer {
 public:
  virtual bool addSource(IAudioMixerSource* source) = 0;
  virtual void removeSource(IAudioMixerSource* source) = 0;

 protected:
  virtual ~IAudioSourceMixer() = default;
};

// The transmit mixer: switching its output and its sources are synchronous
// tasks on its own worker, so once removeSource returns no mix is inside
// the source.
class ITransmitMixer {
 public:
  virtual void setFrameOutput(IMixedFrameOutput* output) = 0;
  // At most three sources; false when refused.
  virtual bool addSource(IAudioMixerSource* source) {
    (void)source;
    return false;
  }
  virtual void removeSource(IAudioMixerSource* source) { (void)source; }
  // The application's audio scenario id, as the options applied it.
  virtual void setAudioScenario(int scenario) = 0;

 protected:
  virtual ~ITransmitMixer() = default;
};

// The echo canceller switch of the audio processing module.
class IEchoCancellerControl {
 public:
  virtual bool echoCancellerEnabled() const = 0;
  virtual void enableEchoCanceller(bool enable) = 0;

 protected:
  virtual ~IEchoCancellerControl() = default;
};

// The engine's shared audio state; every member may be null.
class AudioState : public ::rtc::RefCountInterface {
 public:
  virtual IEchoCancellerControl* audioProcessing() = 0;
  virtual IAudioTransportControl* audioTransport() = 0;
  virtual webrtc::AudioDeviceModule* audioDeviceModule() = 0;
  virtual IAudioTransportWrapper* transportWrapper() = 0;
  virtual IAudioSourceMixer* localPlaybackMixer() = 0;
  virtual IAudioSourceMixer* earMonitorMixer() = 0;
  virtual ITransmitMixer* transmitMixer() = 0;
  virtual IAudioFrameProcessor* recordedFrameProcessor() = 0;
  virtual IAudioFrameProcessor* captureProcessor() = 0;
  // The mixer that plays local tracks' PCM on the device; null without one.
  virtual IAudioSourceMixer* pcmSourcePlaybackMixer() { return nullptr; }

 protected:
  ~AudioState() override = default;
};

class IAudioOptionsManager {
 public:
  virtual ~IAudioOptionsManager() = default;
  virtual AudioOptions currentOptions() const = 0;
  // Only the fields set in `options` change layer `layer`; 0 on success.
  virtual int applyLayer(int layer, const AudioOptions& options) = 0;
};

// Receives a remote stream's received media packets.
class IReceivedPacketObserver {
 public:
  virtual void onReceivedPacket(const uint8_t* packet, size_t length, uint8_t kind) = 0;

 protected:
  virtual ~IReceivedPacketObserver() = default;
};

// A media-engine audio receive stream as the remote track drives it.
class IAudioReceiveStreamControl {
 public:
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual webrtc::AudioReceiveStream::Stats stats() const = 0;
  virtual void setPacketObserver(IReceivedPacketObserver* observer) = 0;
  virtual void setSink(IAudioFrameSink* sink) = 0;

 protected:
  virtual ~IAudioReceiveStreamControl() = default;
};

// The audio processor node of a local user: makes and destroys receive
// streams (null when the node's call is gone).
class IAudioProcessorNode {
 public:
  virtual ~IAudioProcessorNode() = default;
  virtual IAudioReceiveStreamControl* createReceiveStream(uint32_t local_ssrc, uint32_t remote_ssrc,
                                                          const std::string& sync_group,
                                                          webrtc::Transport* rtcp_transport) = 0;
  virtual void destroyReceiveStream(IAudioReceiveStreamControl* stream) = 0;
  virtual IAudioTransportWrapper* transportWrapper() = 0;
};

class IAudioTrackEngine {
 public:
  virtual ~IAudioTrackEngine() = default;
  virtual ::rtc::scoped_refptr<AudioState> audioState() = 0;
  // Null when the engine has none.
  virtual std::shared_ptr<IAudioOptionsManager> optionsManager() = 0;
};

namespace audio_track_engine_detail {
struct Slot {
  commons::Mutex mutex;
  std::shared_ptr<IAudioTrackEngine> engine GUARDED_BY(mutex);
};
inline Slot& slot() {
  static Slot* const kSlot = new Slot();  // lives to process exit
  return *kSlot;
}
}  // namespace audio_track_engine_detail

// Null while no engine is installed, which the tracks treat as a missing
// media engine manager.
inline void setAudioTrackEngine(std::shared_ptr<IAudioTrackEngine> engine) {
  audio_track_engine_detail::Slot& s = audio_track_engine_detail::slot();
  commons::MutexLock lock(&s.mutex);
  s.engine = std::move(engine);
}
inline std::shared_ptr<IAudioTrackEngine> audioTrackEngine() {
  audio_track_engine_detail::Slot& s = audio_track_engine_detail::slot();
  commons::MutexLock lock(&s.mutex);
  return s.engine;
}

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_TRACK_ENGINE_H_
