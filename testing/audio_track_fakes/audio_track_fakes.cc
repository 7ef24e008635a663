#include "testing/audio_track_fakes/audio_track_fakes.h"

#include <algorithm>
#include <cstring>

namespace qovix {
namespace testing {

namespace {

int16_t saturate(int32_t value) {
  return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, value)));
}

// Adds `frame` into `out` (rate and count already matched), spreading mono
// over stereo and folding stereo to its left channel for mono.
void addFrame(const webrtc::AudioFrame& frame, size_t frames, size_t channels, int16_t* out) {
  if (frame.IsMuted() || frame.num_channels_ == 0) return;
  const int16_t* in = frame.ReadSamples();
  const size_t n = std::min(frames, frame.samples_per_channel_);
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < channels; ++c) {
      size_t from = std::min(c, frame.num_channels_ - 1);
      size_t at = i * channels + c;
      out[at] = saturate(int32_t{out[at]} + in[i * frame.num_channels_ + from]);
    }
  }
}

}  // namespace

// ---- FakeFrameProcessor ----

int FakeFrameProcessor::setOption(int32_t output_mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  option_ = output_mode;
  return 0;
}

void FakeFrameProcessor::setTarget(const ::rtc::scoped_refptr<rtc::IAudioFilter>& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = target;
}

void FakeFrameProcessor::setMixInput(rtc::IAudioMixInput* input) {
  std::lock_guard<std::mutex> lock(mutex_);
  mix_inputs_.clear();
  if (input != nullptr) mix_inputs_.push_back(input);
}

void FakeFrameProcessor::removeMixInput(rtc::IAudioMixInput* input) {
  std::lock_guard<std::mutex> lock(mutex_);
  mix_inputs_.erase(std::remove(mix_inputs_.begin(), mix_inputs_.end(), input), mix_inputs_.end());
}

void FakeFrameProcessor::addSink(rtc::IAudioFrameSink* sink) {
  if (sink == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ++sinks_[sink];
}

void FakeFrameProcessor::removeSink(rtc::IAudioFrameSink* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sinks_.find(sink);
  if (it == sinks_.end()) return;
  if (--it->second == 0) sinks_.erase(it);
}

void FakeFrameProcessor::process(webrtc::AudioFrame* frame) {
  // Held through the frame, as the engine's processor holds its gate, so
  // that a removed sink or input is not called afterwards.
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t total = frame->samples_per_channel_ * frame->num_channels_;
  if (target_ && target_->isEnabled() && total <= rtc::AudioPcmFrame::kMaxDataSizeSamples) {
    std::unique_ptr<rtc::AudioPcmFrame> in(new rtc::AudioPcmFrame());
    std::unique_ptr<rtc::AudioPcmFrame> out(new rtc::AudioPcmFrame());
    in->samplesPerChannel = static_cast<uint32_t>(frame->samples_per_channel_);
    in->sampleRateHz = frame->sample_rate_hz_;
    in->numChannels = static_cast<uint32_t>(frame->num_channels_);
    in->bytesPerSample = 2;
    std::memcpy(in->data, frame->ReadSamples(), total * sizeof(int16_t));
    if (target_->adaptAudioFrame(*in, *out)) {
      std::memcpy(frame->WritableSamples(), out->data, total * sizeof(int16_t));
    }
  }
  if (option_ == 0) {
    for (auto& sink : sinks_) sink.first->onFrame(*frame);
  }
  for (rtc::IAudioMixInput* input : mix_inputs_) {
    webrtc::AudioFrame* mixed = input->takeFrame();
    if (mixed == nullptr) continue;
    if (mixed->sample_rate_hz_ == frame->sample_rate_hz_) {
      addFrame(*mixed, frame->samples_per_channel_, frame->num_channels_, frame->WritableSamples());
    }
    ++mixed_frames_;
    input->returnFrame(mixed);
  }
  if (option_ != 0) {
    for (auto& sink : sinks_) sink.first->onFrame(*frame);
  }
}

int32_t FakeFrameProcessor::option() {
  std::lock_guard<std::mutex> lock(mutex_);
  return option_;
}

rtc::IAudioFilter* FakeFrameProcessor::target() {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_.get();
}

std::vector<rtc::IAudioMixInput*> FakeFrameProcessor::mixInputs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mix_inputs_;
}

size_t FakeFrameProcessor::sinkRegistrations(rtc::IAudioFrameSink* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sinks_.find(sink);
  return it == sinks_.end() ? 0 : it->second;
}

size_t FakeFrameProcessor::sinks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sinks_.size();
}

uint64_t FakeFrameProcessor::mixedFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mixed_frames_;
}

// ---- FakeTransport ----

void FakeTransport::setCaptureProcessor(rtc::IAudioFrameProcessor* processor) {
  std::lock_guard<std::mutex> lock(mutex_);
  processor_ = processor;
}

void FakeTransport::updateCaptureUsers(int delta) {
  std::lock_guard<std::mutex> lock(mutex_);
  capture_users_ += delta;
}

void FakeTransport::deliverMixedFrame(const int16_t*, size_t, size_t, size_t, uint32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++mixer_frames_;
}

int32_t FakeTransport::RecordedDataIsAvailable(const void* samples, size_t samples_per_channel,
                                               size_t, size_t channels, uint32_t sample_rate,
                                               uint32_t, int32_t, uint32_t, bool,
                                               uint32_t& new_mic_level) {
  new_mic_level = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (capture_users_ <= 0) return 0;
  webrtc::AudioFrame frame;
  frame.Fill(0, static_cast<const int16_t*>(samples), samples_per_channel,
             static_cast<int>(sample_rate), webrtc::AudioFrame::kNormalSpeech,
             webrtc::AudioFrame::kVadUnknown, channels);
  if (processor_ != nullptr) static_cast<FakeFrameProcessor*>(processor_)->process(&frame);
  const int16_t* out = frame.ReadSamples();
  sent_.insert(sent_.end(), out, out + samples_per_channel * channels);
  sent_rate_ = static_cast<int>(sample_rate);
  sent_channels_ = channels;
  return 0;
}

int32_t FakeTransport::NeedMorePlayData(size_t samples_per_channel, size_t, size_t channels,
                                        uint32_t, void* audio_samples, size_t& samples_out,
                                        int64_t*, int64_t*) {
  std::memset(audio_samples, 0, samples_per_channel * channels * sizeof(int16_t));
  samples_out = samples_per_channel;
  return 0;
}

void FakeTransport::PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) {}

rtc::IAudioFrameProcessor* FakeTransport::captureProcessor() {
  std::lock_guard<std::mutex> lock(mutex_);
  return processor_;
}

int FakeTransport::captureUsers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return capture_users_;
}

std::vector<int16_t> FakeTransport::sent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

int FakeTransport::sentRate() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_rate_;
}

size_t FakeTransport::sentChannels() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_channels_;
}

uint64_t FakeTransport::mixerFramesDelivered() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mixer_frames_;
}

// ---- FakeSourceMixer ----

bool FakeSourceMixer::addSource(rtc::IAudioMixerSource* source) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(sources_.begin(), sources_.end(), source) != sources_.end()) return false;
  sources_.push_back(source);
  return true;
}

void FakeSourceMixer::removeSource(rtc::IAudioMixerSource* source) {
  std::lock_guard<std::mutex> lock(mutex_);
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

size_t FakeSourceMixer::sources() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sources_.size();
}

void FakeSourceMixer::mixInto(int rate, size_t channels, int16_t* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  webrtc::AudioFrame frame;
  for (rtc::IAudioMixerSource* source : sources_) {
    if (source->GetAudioFrameWithInfo(rate, &frame) != rtc::IAudioMixerSource::kNormal) continue;
    addFrame(frame, static_cast<size_t>(rate / 100), channels, out);
  }
}

// ---- FakeTransportWrapper ----

void FakeTransportWrapper::setRecordingCallback(webrtc::AudioTransport* callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = callback;
}

void FakeTransportWrapper::setRecordedFrameProcessor(rtc::IAudioFrameProcessor* processor) {
  std::lock_guard<std::mutex> lock(mutex_);
  recorded_processor_ = processor;
}

void FakeTransportWrapper::startLocalPlayback() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++local_playback_users_;
  ++local_playback_starts_;
}

void FakeTransportWrapper::stopLocalPlayback() {
  std::lock_guard<std::mutex> lock(mutex_);
  --local_playback_users_;
}

int FakeTransportWrapper::setCaptureGain(int volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!has_apm_) return -1;
  gain_ = std::min(4.0f, std::max(0.0f, static_cast<float>(volume) / 100.0f));
  return 0;
}

int FakeTransportWrapper::getCaptureGain(int* volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!has_apm_) return -1;
  *volume = static_cast<int>(gain_ * 100.0f);
  return 0;
}

int32_t FakeTransportWrapper::RecordedDataIsAvailable(
    const void* samples, size_t samples_per_channel, size_t bytes_per_sample, size_t channels,
    uint32_t sample_rate, uint32_t total_delay_ms, int32_t clock_drift, uint32_t current_mic_level,
    bool key_pressed, uint32_t& new_mic_level) {
  webrtc::AudioTransport* callback = nullptr;
  rtc::IAudioFrameProcessor* processor = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = callback_;
    processor = recorded_processor_;
  }
  webrtc::AudioFrame frame;
  frame.Fill(0, static_cast<const int16_t*>(samples), samples_per_channel,
             static_cast<int>(sample_rate), webrtc::AudioFrame::kNormalSpeech,
             webrtc::AudioFrame::kVadUnknown, channels);
  if (processor != nullptr) static_cast<FakeFrameProcessor*>(processor)->process(&frame);
  if (callback == nullptr) return 0;
  return callback->RecordedDataIsAvailable(
      frame.ReadSamples(), samples_per_channel, bytes_per_sample, channels, sample_rate,
      total_delay_ms, clock_drift, current_mic_level, key_pressed, new_mic_level);
}

int32_t FakeTransportWrapper::NeedMorePlayData(size_t samples_per_channel, size_t, size_t channels,
                                               uint32_t sample_rate, void* audio_samples,
                                               size_t& samples_out, int64_t*, int64_t*) {
  int16_t* out = static_cast<int16_t*>(audio_samples);
  std::memset(out, 0, samples_per_channel * channels * sizeof(int16_t));
  local_playback_->mixInto(static_cast<int>(sample_rate), channels, out);
  ear_monitor_->mixInto(static_cast<int>(sample_rate), channels, out);
  samples_out = samples_per_channel;
  return 0;
}

void FakeTransportWrapper::PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) {}

void FakeTransportWrapper::setHasApm(bool has) {
  std::lock_guard<std::mutex> lock(mutex_);
  has_apm_ = has;
}

webrtc::AudioTransport* FakeTransportWrapper::recordingCallback() {
  std::lock_guard<std::mutex> lock(mutex_);
  return callback_;
}

rtc::IAudioFrameProcessor* FakeTransportWrapper::recordedFrameProcessor() {
  std::lock_guard<std::mutex> lock(mutex_);
  return recorded_processor_;
}

int FakeTransportWrapper::localPlaybackUsers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return local_playback_users_;
}

int FakeTransportWrapper::localPlaybackStarts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return local_playback_starts_;
}

// ---- FakeTransmitMixer ----

void FakeTransmitMixer::setFrameOutput(rtc::IMixedFrameOutput* output) {
  std::lock_guard<std::mutex> lock(mutex_);
  output_ = output;
  ++changes_;
}

rtc::IMixedFrameOutput* FakeTransmitMixer::output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

size_t FakeTransmitMixer::outputChanges() {
  std::lock_guard<std::mutex> lock(mutex_);
  return changes_;
}

void FakeTransmitMixer::deliver(const int16_t* samples, size_t samples_per_channel, size_t channels,
                                uint32_t rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (output_ != nullptr) {
    output_->deliverMixedFrame(samples, samples_per_channel, 2 * channels, channels, rate);
  }
}

// ---- state, options, engine ----

FakeTrackAudioState::FakeTrackAudioState()
    : wrapper_(&local_playback_mixer_, &ear_monitor_mixer_) {}

rtc::AudioOptions FakeOptionsManager::currentOptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}

int FakeOptionsManager::applyLayer(int layer, const rtc::AudioOptions& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_layer_ = layer;
  if (options.has_published_stream) options_.has_published_stream = options.has_published_stream;
  if (options.adm_enable_record_but_not_publish) {
    options_.adm_enable_record_but_not_publish = options.adm_enable_record_but_not_publish;
  }
  return 0;
}

std::optional<bool> FakeOptionsManager::hasPublishedStream() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_.has_published_stream;
}

std::optional<bool> FakeOptionsManager::recordButNotPublish() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_.adm_enable_record_but_not_publish;
}

int FakeOptionsManager::lastLayer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_layer_;
}

FakeAudioTrackEngine::FakeAudioTrackEngine()
    : state_(new ::rtc::RefCountedObject<FakeTrackAudioState>()),
      options_(std::make_shared<FakeOptionsManager>()) {}

// ---- receive side ----

webrtc::AudioReceiveStream::Stats FakeReceiveStream::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

void FakeReceiveStream::setPacketObserver(rtc::IReceivedPacketObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (observer != observer_) ++observer_changes_;
  observer_ = observer;
}

void FakeReceiveStream::setSink(rtc::IAudioFrameSink* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = sink;
}

void FakeReceiveStream::setStats(const webrtc::AudioReceiveStream::Stats& stats) {
  std::lock_guard<std::mutex> lock(mutex_);
  stats_ = stats;
}

rtc::IReceivedPacketObserver* FakeReceiveStream::packetObserver() {
  std::lock_guard<std::mutex> lock(mutex_);
  return observer_;
}

rtc::IAudioFrameSink* FakeReceiveStream::sink() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sink_;
}

size_t FakeReceiveStream::observerChanges() {
  std::lock_guard<std::mutex> lock(mutex_);
  return observer_changes_;
}

FakeProcessorNode::~FakeProcessorNode() = default;

rtc::IAudioReceiveStreamControl* FakeProcessorNode::createReceiveStream(
    uint32_t, uint32_t, const std::string& sync_group, webrtc::Transport*) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (refuse_) return nullptr;
  ++creations_;
  lastSyncGroup_ = sync_group;
  stream_.reset(new FakeReceiveStream());
  return stream_.get();
}

void FakeProcessorNode::destroyReceiveStream(rtc::IAudioReceiveStreamControl* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stream == stream_.get()) {
    ++destructions_;
    stream_.reset();
  }
}

FakeReceiveStream* FakeProcessorNode::stream() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream_.get();
}

}  // namespace testing
}  // namespace qovix
