#ifndef TESTING_AUDIO_TRACK_FAKES_AUDIO_TRACK_FAKES_H_
#define TESTING_AUDIO_TRACK_FAKES_AUDIO_TRACK_FAKES_H_

// Recording fakes of the audio engine the audio tracks drive. They work as
// well as record: the capture processor applies its target, mixes in its
// mix inputs and feeds its sinks; the transport sends what the capture
// processor answers to a fake network sink (kept samples); the transport
// wrapper is the device module's AudioTransport and plays the local
// playback and ear-monitor mixers. So a device module over the Java
// stand-ins can record a WAV through a track and play one out.
//
//   auto engine = std::make_shared<FakeAudioTrackEngine>();
//   engine->state()->setDeviceModule(adm);
//   adm->RegisterAudioCallback(engine->state()->wrapper());
//   rtc::setAudioTrackEngine(engine);
//
// Any thread: every fake locks its own state.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/api/audio_transport.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_inputs.h"

namespace qovix {
namespace testing {

class FakeFrameProcessor : public rtc::IAudioFrameProcessor {
 public:
  int setOption(int32_t output_mode) override;
  void setTarget(const ::rtc::scoped_refptr<rtc::IAudioFilter>& target) override;
  void setMixInput(rtc::IAudioMixInput* input) override;
  void removeMixInput(rtc::IAudioMixInput* input) override;
  void addSink(rtc::IAudioFrameSink* sink) override;
  void removeSink(rtc::IAudioFrameSink* sink) override;

  // Target, mix inputs, sinks, in that order.
  void process(webrtc::AudioFrame* frame);

  int32_t option();
  rtc::IAudioFilter* target();
  std::vector<rtc::IAudioMixInput*> mixInputs();
  size_t sinkRegistrations(rtc::IAudioFrameSink* sink);
  size_t sinks();
  // Frames a mix input handed out and the processor mixed in.
  uint64_t mixedFrames();

 private:
  std::mutex mutex_;
  int32_t option_ = 0;
  ::rtc::scoped_refptr<rtc::IAudioFilter> target_;
  std::vector<rtc::IAudioMixInput*> mix_inputs_;
  std::map<rtc::IAudioFrameSink*, size_t> sinks_;
  uint64_t mixed_frames_ = 0;
};

class FakeTransport : public rtc::IAudioTransportControl, public webrtc::AudioTransport {
 public:
  void setCaptureProcessor(rtc::IAudioFrameProcessor* processor) override;
  void updateCaptureUsers(int delta) override;
  webrtc::AudioTransport* recordingCallback() override { return this; }
  void deliverMixedFrame(const int16_t* samples, size_t samples_per_channel,
                         size_t bytes_per_sample, size_t channels, uint32_t sample_rate) override;

  int32_t RecordedDataIsAvailable(const void* samples, size_t samples_per_channel,
                                  size_t bytes_per_sample, size_t channels, uint32_t sample_rate,
                                  uint32_t total_delay_ms, int32_t clock_drift,
                                  uint32_t current_mic_level, bool key_pressed,
                                  uint32_t& new_mic_level) override;
  int32_t NeedMorePlayData(size_t samples_per_channel, size_t bytes_per_sample, size_t channels,
                           uint32_t sample_rate, void* audio_samples, size_t& samples_out,
                           int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;
  void PullRenderData(int bits_per_sample, int sample_rate, size_t number_of_channels,
                      size_t number_of_frames, void* audio_data, int64_t* elapsed_time_ms,
                      int64_t* ntp_time_ms) override;
  int SendChannelCount() const override { return 1; }
  int SendSampleRate() const override { return 16000; }

  rtc::IAudioFrameProcessor* captureProcessor();
  int captureUsers();
  // The fake network sink: every sent sample, and the sent frames' format.
  std::vector<int16_t> sent();
  int sentRate();
  size_t sentChannels();
  uint64_t mixerFramesDelivered();

 private:
  std::mutex mutex_;
  rtc::IAudioFrameProcessor* processor_ = nullptr;
  int capture_users_ = 0;
  std::vector<int16_t> sent_;
  int sent_rate_ = 0;
  size_t sent_channels_ = 0;
  uint64_t mixer_frames_ = 0;
};

class FakeSourceMixer : public rtc::IAudioSourceMixer {
 public:
  bool addSource(rtc::IAudioMixerSource* source) override;
  void removeSource(rtc::IAudioMixerSource* source) override;
  size_t sources();
  // Adds every source's frame at (rate, channels) into `out` with 16-bit
  // saturation; mono sources are spread over both channels.
  void mixInto(int rate, size_t channels, int16_t* out);

 private:
  std::mutex mutex_;
  std::vector<rtc::IAudioMixerSource*> sources_;
};

class FakeTransportWrapper : public rtc::IAudioTransportWrapper, public webrtc::AudioTransport {
 public:
  FakeTransportWrapper(FakeSourceMixer* local_playback, FakeSourceMixer* ear_monitor)
      : local_playback_(local_playback), ear_monitor_(ear_monitor) {}

  void setRecordingCallback(webrtc::AudioTransport* callback) override;
  void setRecordedFrameProcessor(rtc::IAudioFrameProcessor* processor) override;
  void startLocalPlayback() override;
  void stopLocalPlayback() override;
  int setCaptureGain(int volume) override;
  int getCaptureGain(int* volume) override;

  int32_t RecordedDataIsAvailable(const void* samples, size_t samples_per_channel,
                                  size_t bytes_per_sample, size_t channels, uint32_t sample_rate,
                                  uint32_t total_delay_ms, int32_t clock_drift,
                                  uint32_t current_mic_level, bool key_pressed,
                                  uint32_t& new_mic_level) override;
  int32_t NeedMorePlayData(size_t samples_per_channel, size_t bytes_per_sample, size_t channels,
                           uint32_t sample_rate, void* audio_samples, size_t& samples_out,
                           int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;
  void PullRenderData(int bits_per_sample, int sample_rate, size_t number_of_channels,
                      size_t number_of_frames, void* audio_data, int64_t* elapsed_time_ms,
                      int64_t* ntp_time_ms) override;
  int SendChannelCount() const override { return 1; }
  int SendSampleRate() const override { return 16000; }

  void setHasApm(bool has);
  webrtc::AudioTransport* recordingCallback();
  rtc::IAudioFrameProcessor* recordedFrameProcessor();
  int localPlaybackUsers();
  int localPlaybackStarts();

 private:
  FakeSourceMixer* const local_playback_;
  FakeSourceMixer* const ear_monitor_;
  std::mutex mutex_;
  webrtc::AudioTransport* callback_ = nullptr;
  rtc::IAudioFrameProcessor* recorded_processor_ = nullptr;
  int local_playback_users_ = 0;
  int local_playback_starts_ = 0;
  bool has_apm_ = true;
  float gain_ = 1.0f;
};

class FakeTransmitMixer : public rtc::ITransmitMixer {
 public:
  void setFrameOutput(rtc::IMixedFrameOutput* output) override;
  void setAudioScenario(int scenario) override {
    std::lock_guard<std::mutex> lock(mutex_);
    scenarios_.push_back(scenario);
  }
  // Every scenario set, in order.
  std::vector<int> scenarios() {
    std::lock_guard<std::mutex> lock(mutex_);
    return scenarios_;
  }
  rtc::IMixedFrameOutput* output();
  size_t outputChanges();
  // Delivers one frame to the current output, as the mixer's timer would.
  void deliver(const int16_t* samples, size_t samples_per_channel, size_t channels, uint32_t rate);

 private:
  std::mutex mutex_;
  rtc::IMixedFrameOutput* output_ = nullptr;
  size_t changes_ = 0;
  std::vector<int> scenarios_;
};

class FakeEchoControl : public rtc::IEchoCancellerControl {
 public:
  bool echoCancellerEnabled() const override { return enabled_; }
  void enableEchoCanceller(bool enable) override {
    enabled_ = enable;
    ++toggles_;
  }
  bool enabled_ = true;
  int toggles_ = 0;
};

class FakeTrackAudioState : public rtc::AudioState {
 public:
  FakeTrackAudioState();

  rtc::IEchoCancellerControl* audioProcessing() override { return with_apm_ ? &apm_ : nullptr; }
  rtc::IAudioTransportControl* audioTransport() override { return &transport_; }
  webrtc::AudioDeviceModule* audioDeviceModule() override { return adm_.get(); }
  rtc::IAudioTransportWrapper* transportWrapper() override { return &wrapper_; }
  rtc::IAudioSourceMixer* localPlaybackMixer() override { return &local_playback_mixer_; }
  rtc::IAudioSourceMixer* earMonitorMixer() override { return &ear_monitor_mixer_; }
  rtc::ITransmitMixer* transmitMixer() override { return &transmit_mixer_; }
  rtc::IAudioFrameProcessor* recordedFrameProcessor() override { return &recorded_processor_; }
  rtc::IAudioFrameProcessor* captureProcessor() override { return &capture_processor_; }

  void setDeviceModule(::rtc::scoped_refptr<webrtc::AudioDeviceModule> adm) {
    adm_ = std::move(adm);
  }

  FakeEchoControl apm_;
  bool with_apm_ = true;
  FakeTransport transport_;
  FakeSourceMixer local_playback_mixer_;
  FakeSourceMixer ear_monitor_mixer_;
  FakeTransportWrapper wrapper_;
  FakeTransmitMixer transmit_mixer_;
  FakeFrameProcessor recorded_processor_;
  FakeFrameProcessor capture_processor_;
  ::rtc::scoped_refptr<webrtc::AudioDeviceModule> adm_;

 protected:
  ~FakeTrackAudioState() override = default;
};

class FakeOptionsManager : public rtc::IAudioOptionsManager {
 public:
  rtc::AudioOptions currentOptions() const override;
  int applyLayer(int layer, const rtc::AudioOptions& options) override;
  // The last value applied for each switch; absent when never set.
  std::optional<bool> hasPublishedStream() const;
  std::optional<bool> recordButNotPublish() const;
  int lastLayer() const;

 private:
  mutable std::mutex mutex_;
  rtc::AudioOptions options_;
  int last_layer_ = -1;
};

class FakeAudioTrackEngine : public rtc::IAudioTrackEngine {
 public:
  FakeAudioTrackEngine();
  ::rtc::scoped_refptr<rtc::AudioState> audioState() override { return state_; }
  std::shared_ptr<rtc::IAudioOptionsManager> optionsManager() override { return options_; }

  FakeTrackAudioState* state() { return state_.get(); }
  FakeOptionsManager* options() { return options_.get(); }

 private:
  ::rtc::scoped_refptr<FakeTrackAudioState> state_;
  std::shared_ptr<FakeOptionsManager> options_;
};

// A receive stream whose statistics the test sets.
class FakeReceiveStream : public rtc::IAudioReceiveStreamControl {
 public:
  void start() override { ++starts_; }
  void stop() override { ++stops_; }
  webrtc::AudioReceiveStream::Stats stats() const override;
  void setPacketObserver(rtc::IReceivedPacketObserver* observer) override;
  void setSink(rtc::IAudioFrameSink* sink) override;

  void setStats(const webrtc::AudioReceiveStream::Stats& stats);
  rtc::IReceivedPacketObserver* packetObserver();
  rtc::IAudioFrameSink* sink();
  size_t observerChanges();
  int starts_ = 0;
  int stops_ = 0;

 private:
  mutable std::mutex mutex_;
  webrtc::AudioReceiveStream::Stats stats_;
  rtc::IReceivedPacketObserver* observer_ = nullptr;
  size_t observer_changes_ = 0;
  rtc::IAudioFrameSink* sink_ = nullptr;
};

class FakeProcessorNode : public rtc::IAudioProcessorNode {
 public:
  explicit FakeProcessorNode(rtc::IAudioTransportWrapper* wrapper) : wrapper_(wrapper) {}
  ~FakeProcessorNode() override;
  rtc::IAudioReceiveStreamControl* createReceiveStream(uint32_t local_ssrc, uint32_t remote_ssrc,
                                                       const std::string& sync_group,
                                                       webrtc::Transport* rtcp_transport) override;
  void destroyReceiveStream(rtc::IAudioReceiveStreamControl* stream) override;
  rtc::IAudioTransportWrapper* transportWrapper() override { return wrapper_; }

  // The live stream (null when none); answers null while `refuse` is set.
  FakeReceiveStream* stream();
  bool refuse_ = false;
  int creations_ = 0;
  int destructions_ = 0;
  std::string lastSyncGroup_;

 private:
  rtc::IAudioTransportWrapper* const wrapper_;
  std::mutex mutex_;
  std::unique_ptr<FakeReceiveStream> stream_;
};

// Makes a receive stream for every track (FakeProcessorNode keeps one).
class FakeStreamsProcessorNode : public rtc::IAudioProcessorNode {
 public:
  explicit FakeStreamsProcessorNode(rtc::IAudioTransportWrapper* wrapper) : wrapper_(wrapper) {}
  rtc::IAudioReceiveStreamControl* createReceiveStream(uint32_t, uint32_t,
                                                       const std::string& sync_group,
                                                       webrtc::Transport*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++creations_;
    last_sync_group_ = sync_group;
    streams_.push_back(std::make_unique<FakeReceiveStream>());
    return streams_.back().get();
  }
  void destroyReceiveStream(rtc::IAudioReceiveStreamControl* stream) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
      if (it->get() == stream) {
        streams_.erase(it);
        return;
      }
    }
    ++unknown_destroyed_;
  }
  rtc::IAudioTransportWrapper* transportWrapper() override { return wrapper_; }
  // Streams destroyed that this node never made.
  int unknownDestroyed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unknown_destroyed_;
  }
  int creations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return creations_;
  }
  std::string lastSyncGroup() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_sync_group_;
  }
  size_t live() {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_.size();
  }
  // The live stream made `index`-th among those still live; null past them.
  FakeReceiveStream* stream(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < streams_.size() ? streams_[index].get() : nullptr;
  }

 private:
  rtc::IAudioTransportWrapper* const wrapper_;
  std::mutex mutex_;
  int creations_ = 0;
  int unknown_destroyed_ = 0;
  std::vector<std::unique_ptr<FakeReceiveStream>> streams_;
  std::string last_sync_group_;
};

// The engine's inputs for encoded frames and media packets: keeps what
// arrives, in order, and answers `answer`.
class FakeCodedInput : public rtc::IAudioEncodedFrameInput, public rtc::IAudioMediaPacketInput {
 public:
  struct Piece {
    std::string bytes;
    int codec = 0;
    int sampleRate = 0;
    int channels = 0;
    uint32_t timestamp = 0;
    uint8_t level = 0;
  };
  explicit FakeCodedInput(int answer = 0) : answer_(answer) {}
  int pushEncodedFrame(const uint8_t* data, size_t length,
                       const rtc::EncodedAudioFrameDescription& info) override {
    Piece piece;
    if (data != nullptr) piece.bytes.assign(reinterpret_cast<const char*>(data), length);
    piece.codec = info.codec;
    piece.sampleRate = info.sampleRateHz;
    piece.channels = info.numberOfChannels;
    return keep(std::move(piece));
  }
  int pushMediaPacket(const uint8_t* data, size_t length, uint32_t timestamp,
                      uint8_t level) override {
    Piece piece;
    if (data != nullptr) piece.bytes.assign(reinterpret_cast<const char*>(data), length);
    piece.timestamp = timestamp;
    piece.level = level;
    return keep(std::move(piece));
  }
  std::vector<Piece> pieces() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pieces_;
  }

 private:
  int keep(Piece piece) {
    std::lock_guard<std::mutex> lock(mutex_);
    pieces_.push_back(std::move(piece));
    return answer_;
  }
  const int answer_;
  std::mutex mutex_;
  std::vector<Piece> pieces_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_AUDIO_TRACK_FAKES_AUDIO_TRACK_FAKES_H_
