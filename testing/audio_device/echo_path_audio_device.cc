#include "testing/audio_device/echo_path_audio_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "media_engine2/qovix/modules/audio_device/audio_device_buffer.h"

namespace qovix {
namespace testing {
namespace {

void copyName(const char* text, char* name, char* guid) {
  if (name != nullptr) {
    std::memset(name, 0, webrtc::AudioDeviceModule::kAdmMaxDeviceNameSize);
    std::strncpy(name, text, webrtc::AudioDeviceModule::kAdmMaxDeviceNameSize - 1);
  }
  if (guid != nullptr) std::memset(guid, 0, webrtc::AudioDeviceModule::kAdmMaxGuidSize);
}

int16_t saturated(double value) {
  return static_cast<int16_t>(std::lround(std::min(32767.0, std::max(-32768.0, value))));
}

}  // namespace

EchoPathAudioDevice::EchoPathAudioDevice(EchoPathConfig config)
    : config_(config),
      delay_samples_(static_cast<size_t>(std::max(0, config.delayMs)) * kRate / 1000) {}

EchoPathAudioDevice::~EchoPathAudioDevice() { Terminate(); }

int32_t EchoPathAudioDevice::ActiveAudioLayer(webrtc::AudioDeviceModule::AudioLayer& layer) const {
  layer = webrtc::AudioDeviceModule::kDummyAudio;
  return 0;
}

webrtc::InitStatus EchoPathAudioDevice::Init() { return webrtc::kInitOk; }

int32_t EchoPathAudioDevice::Terminate() {
  StopRecording();
  StopPlayout();
  return 0;
}

int32_t EchoPathAudioDevice::PlayoutDeviceName(uint16_t index, char* name, char* guid) {
  if (index != 0) return -1;
  copyName("echo path speaker", name, guid);
  return 0;
}

int32_t EchoPathAudioDevice::RecordingDeviceName(uint16_t index, char* name, char* guid) {
  if (index != 0) return -1;
  copyName("echo path microphone", name, guid);
  return 0;
}

int32_t EchoPathAudioDevice::PlayoutIsAvailable(bool& available) {
  available = true;
  return 0;
}

int32_t EchoPathAudioDevice::RecordingIsAvailable(bool& available) {
  available = true;
  return 0;
}

int32_t EchoPathAudioDevice::InitPlayout() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (playing_) return -1;
  playout_initialized_ = true;
  return 0;
}

bool EchoPathAudioDevice::PlayoutIsInitialized() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return playout_initialized_;
}

int32_t EchoPathAudioDevice::InitRecording() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (recording_) return -1;
  recording_initialized_ = true;
  return 0;
}

bool EchoPathAudioDevice::RecordingIsInitialized() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return recording_initialized_;
}

int32_t EchoPathAudioDevice::StartPlayout() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!playout_initialized_) return -1;
    playing_ = true;
  }
  pacer_.start();
  return 0;
}

int32_t EchoPathAudioDevice::StopPlayout() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    playing_ = false;
    playout_initialized_ = false;
  }
  pacer_.waitForBlock();
  stopIfIdle();
  return 0;
}

bool EchoPathAudioDevice::Playing() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return playing_;
}

int32_t EchoPathAudioDevice::StartRecording() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!recording_initialized_) return -1;
    recording_ = true;
  }
  pacer_.start();
  return 0;
}

int32_t EchoPathAudioDevice::StopRecording() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    recording_ = false;
    recording_initialized_ = false;
  }
  pacer_.waitForBlock();
  stopIfIdle();
  return 0;
}

bool EchoPathAudioDevice::Recording() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return recording_;
}

int32_t EchoPathAudioDevice::SpeakerVolumeIsAvailable(bool& available) {
  available = false;
  return 0;
}

int32_t EchoPathAudioDevice::MicrophoneVolumeIsAvailable(bool& available) {
  available = false;
  return 0;
}

int32_t EchoPathAudioDevice::SpeakerMuteIsAvailable(bool& available) {
  available = false;
  return 0;
}

int32_t EchoPathAudioDevice::MicrophoneMuteIsAvailable(bool& available) {
  available = false;
  return 0;
}

int32_t EchoPathAudioDevice::StereoPlayoutIsAvailable(bool& available) {
  available = false;
  return 0;
}

int32_t EchoPathAudioDevice::StereoPlayout(bool& enabled) const {
  enabled = false;
  return 0;
}

int32_t EchoPathAudioDevice::StereoRecordingIsAvailable(bool& available) {
  available = false;
  return 0;
}

int32_t EchoPathAudioDevice::StereoRecording(bool& enabled) const {
  enabled = false;
  return 0;
}

int32_t EchoPathAudioDevice::PlayoutDelay(uint16_t& delay_ms) const {
  delay_ms = static_cast<uint16_t>(config_.delayMs / 2);
  return 0;
}

void EchoPathAudioDevice::AttachAudioBuffer(std::shared_ptr<webrtc::AudioDeviceBuffer> buffer) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  buffer_ = std::move(buffer);
  if (buffer_ == nullptr) return;
  buffer_->SetPlayoutSampleRate(kRate);
  buffer_->SetPlayoutChannels(1);
  buffer_->SetRecordingSampleRate(kRate);
  buffer_->SetRecordingChannels(1);
}

void EchoPathAudioDevice::stopIfIdle() {
  pacer_.stopIf([this] {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return !playing_ && !recording_;
  });
}

void EchoPathAudioDevice::runBlock() {
  std::shared_ptr<webrtc::AudioDeviceBuffer> buffer;
  bool play = false;
  bool record = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    buffer = buffer_;
    play = playing_;
    record = recording_;
  }
  if (buffer == nullptr) return;
  block_.assign(kBlockSamples, 0);
  if (play) {
    buffer->RequestPlayoutData(kBlockSamples);
    // A transport that gave less leaves silence in the rest of the block.
    buffer->CopyPlayoutData(block_.data(), block_.size() * sizeof(int16_t));
    played_blocks_.fetch_add(1);
  }
  // The speaker's sound travels whether or not the microphone listens.
  if (history_.empty()) history_.assign(delay_samples_, 0);
  history_.insert(history_.end(), block_.begin(), block_.end());
  if (!record) {
    history_.erase(history_.begin(), history_.begin() + kBlockSamples);
    return;
  }
  const double noise = noise_rms_.load();
  std::normal_distribution<double> gauss(0.0, noise > 0 ? noise : 1.0);
  for (size_t i = 0; i < kBlockSamples; ++i) {
    double sample = config_.echoGain * history_[i];
    if (noise > 0) sample += gauss(noise_engine_);
    block_[i] = saturated(sample);
  }
  history_.erase(history_.begin(), history_.begin() + kBlockSamples);
  buffer->SetRecordedSamples(block_.data(), kBlockSamples);
  const int total = std::max(0, config_.delayMs);
  buffer->SetDelayEstimates(total / 2, total - total / 2);
  buffer->DeliverRecordedData();
  recorded_blocks_.fetch_add(1);
}

}  // namespace testing
}  // namespace qovix
