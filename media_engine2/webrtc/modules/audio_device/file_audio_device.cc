#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

// Larger recordings are refused rather than read whole into memory.
constexpr size_t kMaxWavBytes = 256u * 1024u * 1024u;
constexpr std::chrono::milliseconds kBlock{10};

uint32_t readLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxWavBytes) return false;
  bytes->resize(static_cast<size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes->data()), size));
}

void copyName(const char* text, char* name, char* guid) {
  if (name != nullptr) {
    std::memset(name, 0, AudioDeviceModule::kAdmMaxDeviceNameSize);
    std::strncpy(name, text, AudioDeviceModule::kAdmMaxDeviceNameSize - 1);
  }
  if (guid != nullptr) std::memset(guid, 0, AudioDeviceModule::kAdmMaxGuidSize);
}

}  // namespace

bool parseWavPcm(const uint8_t* data, size_t size, WavPcm* out) {
  if (data == nullptr || out == nullptr || size < 12) return false;
  if (std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return false;
  bool have_format = false;
  int rate = 0;
  size_t channels = 0;
  size_t at = 12;
  while (size - at >= 8) {
    const uint8_t* chunk = data + at;
    const size_t length = readLe32(chunk + 4);
    const size_t body = at + 8;
    const size_t available = size - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16 || available < 16) return false;
      const uint16_t format = readLe16(chunk + 8);
      channels = readLe16(chunk + 10);
      const uint32_t sample_rate = readLe32(chunk + 12);
      const uint16_t bits = readLe16(chunk + 22);
      if (format != 1 || bits != 16 || channels < 1 || channels > 2 || sample_rate < 8000 ||
          sample_rate > 48000 || sample_rate % 100 != 0) {
        return false;
      }
      rate = static_cast<int>(sample_rate);
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return false;
      const size_t bytes = std::min(length, available);
      const size_t frames = bytes / (2 * channels);
      WavPcm pcm;
      pcm.sampleRate = rate;
      pcm.channels = channels;
      pcm.samples.resize(frames * channels);
      for (size_t i = 0; i < pcm.samples.size(); ++i) {
        pcm.samples[i] = static_cast<int16_t>(readLe16(data + body + 2 * i));
      }
      *out = std::move(pcm);
      return true;
    }
    // Chunks are padded to an even length.
    const size_t step = length + (length & 1u);
    if (step > available) return false;
    at = body + step;
  }
  return false;
}

FileAudioDevice::FileAudioDevice(FileAudioDeviceConfig config) : config_(std::move(config)) {}

FileAudioDevice::~FileAudioDevice() { Terminate(); }

std::vector<int16_t> FileAudioDevice::playedSamples() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return played_;
}

size_t FileAudioDevice::playoutChannels() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return stereo_playout_ ? 2 : 1;
}

int32_t FileAudioDevice::ActiveAudioLayer(AudioDeviceModule::AudioLayer& audio_layer) const {
  audio_layer = AudioDeviceModule::kDummyAudio;
  return 0;
}

InitStatus FileAudioDevice::Init() {
  WavPcm recording;
  if (!config_.recordingFile.empty()) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(config_.recordingFile, &bytes) ||
        !parseWavPcm(bytes.data(), bytes.size(), &recording)) {
      RTC_LOG(LS_ERROR) << "FileAudioDevice: cannot read 16-bit PCM WAV " << config_.recordingFile;
      return kInitRecordingFailed;
    }
  } else {
    if (config_.silenceSampleRate < 8000 || config_.silenceSampleRate > 48000 ||
        config_.silenceSampleRate % 100 != 0) {
      return kInitRecordingFailed;
    }
    recording.sampleRate = config_.silenceSampleRate;
    recording.channels = 1;
  }
  if (config_.playoutSampleRate < 8000 || config_.playoutSampleRate > 48000 ||
      config_.playoutSampleRate % 100 != 0) {
    return kInitPlayoutFailed;
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  recording_ = std::move(recording);
  read_position_ = 0;
  initialized_ = true;
  return kInitOk;
}

int32_t FileAudioDevice::Terminate() {
  StopRecording();
  StopPlayout();
  std::lock_guard<std::mutex> lock(state_mutex_);
  initialized_ = false;
  return 0;
}

bool FileAudioDevice::Initialized() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return initialized_;
}

int32_t FileAudioDevice::PlayoutDeviceName(uint16_t index, char* name, char* guid) {
  if (index != 0) return -1;
  copyName("file speaker", name, guid);
  return 0;
}

int32_t FileAudioDevice::RecordingDeviceName(uint16_t index, char* name, char* guid) {
  if (index != 0) return -1;
  copyName("file microphone", name, guid);
  return 0;
}

int32_t FileAudioDevice::PlayoutIsAvailable(bool& available) {
  available = true;
  return 0;
}

int32_t FileAudioDevice::InitPlayout() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!initialized_ || playout_active_) return -1;
  if (buffer_ != nullptr) {
    buffer_->SetPlayoutSampleRate(config_.playoutSampleRate);
    buffer_->SetPlayoutChannels(stereo_playout_ ? 2 : 1);
  }
  playout_initialized_ = true;
  return 0;
}

bool FileAudioDevice::PlayoutIsInitialized() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return playout_initialized_;
}

int32_t FileAudioDevice::RecordingIsAvailable(bool& available) {
  available = true;
  return 0;
}

int32_t FileAudioDevice::InitRecording() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!initialized_ || recording_active_) return -1;
  if (buffer_ != nullptr) {
    buffer_->SetRecordingSampleRate(recording_.sampleRate);
    buffer_->SetRecordingChannels(static_cast<int>(recording_.channels));
  }
  recording_initialized_ = true;
  return 0;
}

bool FileAudioDevice::RecordingIsInitialized() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return recording_initialized_;
}

int32_t FileAudioDevice::StartPlayout() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!playout_initialized_) return -1;
    if (playout_active_) return 0;
    played_.clear();
    writer_.reset();
    if (!config_.playoutFile.empty()) {
      auto writer = std::make_unique<WavWriter>(config_.playoutFile, config_.playoutSampleRate,
                                                stereo_playout_ ? 2 : 1);
      if (!writer->accepting()) {
        RTC_LOG(LS_ERROR) << "FileAudioDevice: cannot write " << config_.playoutFile;
        return -1;
      }
      writer_ = std::move(writer);
    }
    playout_active_ = true;
  }
  pacer_.start();
  return 0;
}

int32_t FileAudioDevice::StopPlayout() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!playout_active_ && !playout_initialized_) return 0;
    playout_active_ = false;
    playout_initialized_ = false;
  }
  pacer_.waitForBlock();
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (writer_ != nullptr) writer_->Close();
    writer_.reset();
  }
  stopPacingIfIdle();
  return 0;
}

bool FileAudioDevice::Playing() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return playout_active_;
}

int32_t FileAudioDevice::StartRecording() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!recording_initialized_) return -1;
    if (recording_active_) return 0;
    read_position_ = 0;
    recording_active_ = true;
  }
  pacer_.start();
  return 0;
}

int32_t FileAudioDevice::StopRecording() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!recording_active_ && !recording_initialized_) return 0;
    recording_active_ = false;
    recording_initialized_ = false;
  }
  pacer_.waitForBlock();
  stopPacingIfIdle();
  return 0;
}

bool FileAudioDevice::Recording() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return recording_active_;
}

int32_t FileAudioDevice::SpeakerVolumeIsAvailable(bool& available) {
  available = false;
  return 0;
}

int32_t FileAudioDevice::MicrophoneVolumeIsAvailable(bool& available) {
  available = false;
  return 0;
}

int32_t FileAudioDevice::SpeakerMuteIsAvailable(bool& available) {
  available = false;
  return 0;
}

int32_t FileAudioDevice::MicrophoneMuteIsAvailable(bool& available) {
  available = false;
  return 0;
}

int32_t FileAudioDevice::StereoPlayoutIsAvailable(bool& available) {
  available = true;
  return 0;
}

int32_t FileAudioDevice::SetStereoPlayout(bool enable) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (playout_initialized_) return -1;
  stereo_playout_ = enable;
  return 0;
}

int32_t FileAudioDevice::StereoPlayout(bool& enabled) const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  enabled = stereo_playout_;
  return 0;
}

int32_t FileAudioDevice::StereoRecordingIsAvailable(bool& available) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  available = recording_.channels == 2;
  return 0;
}

// The file decides; asking for what it has is accepted.
int32_t FileAudioDevice::SetStereoRecording(bool enable) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return (recording_.channels == 2) == enable ? 0 : -1;
}

int32_t FileAudioDevice::StereoRecording(bool& enabled) const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  enabled = recording_.channels == 2;
  return 0;
}

int32_t FileAudioDevice::PlayoutDelay(uint16_t& delay_ms) const {
  delay_ms = static_cast<uint16_t>(kBlock.count());
  return 0;
}

void FileAudioDevice::AttachAudioBuffer(std::shared_ptr<AudioDeviceBuffer> audio_buffer) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  buffer_ = std::move(audio_buffer);
  if (buffer_ == nullptr) return;
  buffer_->SetPlayoutSampleRate(config_.playoutSampleRate);
  buffer_->SetPlayoutChannels(stereo_playout_ ? 2 : 1);
  if (recording_.sampleRate > 0) {
    buffer_->SetRecordingSampleRate(recording_.sampleRate);
    buffer_->SetRecordingChannels(static_cast<int>(recording_.channels));
  }
}

void FileAudioDevice::stopPacingIfIdle() {
  pacer_.stopIf([this] {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return !recording_active_ && !playout_active_;
  });
}

void FileAudioDevice::recordBlock() {
  std::shared_ptr<AudioDeviceBuffer> buffer;
  size_t frames = 0;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!recording_active_ || buffer_ == nullptr) return;
    buffer = buffer_;
    frames = static_cast<size_t>(recording_.sampleRate) / 100;
    const size_t wanted = frames * recording_.channels;
    block_.assign(wanted, 0);
    const std::vector<int16_t>& source = recording_.samples;
    size_t filled = 0;
    while (filled < wanted && !source.empty()) {
      if (read_position_ >= source.size()) {
        if (!config_.loopRecording) break;
        read_position_ = 0;
      }
      const size_t take = std::min(wanted - filled, source.size() - read_position_);
      std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(read_position_), take,
                  block_.begin() + static_cast<std::ptrdiff_t>(filled));
      filled += take;
      read_position_ += take;
    }
    record_block_ = block_;
  }
  buffer->SetRecordedSamples(record_block_.data(), frames);
  buffer->SetDelayEstimates(static_cast<int>(kBlock.count()), static_cast<int>(kBlock.count()));
  buffer->DeliverRecordedData();
}

void FileAudioDevice::playBlock() {
  std::shared_ptr<AudioDeviceBuffer> buffer;
  size_t channels = 1;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!playout_active_ || buffer_ == nullptr) return;
    buffer = buffer_;
    channels = stereo_playout_ ? 2 : 1;
  }
  const size_t frames = static_cast<size_t>(config_.playoutSampleRate) / 100;
  play_block_.assign(frames * channels, 0);
  buffer->RequestPlayoutData(frames);
  // A transport that gave less leaves silence in the rest of the block.
  buffer->CopyPlayoutData(play_block_.data(), play_block_.size() * sizeof(int16_t));
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!playout_active_) return;
  const size_t limit = static_cast<size_t>(std::max(0, config_.playedMemorySeconds)) *
                       static_cast<size_t>(config_.playoutSampleRate) * channels;
  if (played_.size() + play_block_.size() <= limit) {
    played_.insert(played_.end(), play_block_.begin(), play_block_.end());
  }
  if (writer_ != nullptr) writer_->WriteSamples(play_block_.data(), play_block_.size());
}

}  // namespace webrtc
