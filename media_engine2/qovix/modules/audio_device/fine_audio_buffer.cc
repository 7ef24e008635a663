#include "media_engine2/qovix/modules/audio_device/fine_audio_buffer.h"

#include <cstring>

namespace webrtc {

namespace {
size_t NonNegative(int value) { return value > 0 ? static_cast<size_t>(value) : 0; }
}  // namespace

FineAudioBuffer::FineAudioBuffer(std::shared_ptr<AudioDeviceBuffer> audio_device_buffer)
    : audio_device_buffer_(std::move(audio_device_buffer)),
      playout_samples_per_channel_10ms_(
          NonNegative(audio_device_buffer_->PlayoutSampleRate() / 100)),
      record_samples_per_channel_10ms_(
          NonNegative(audio_device_buffer_->RecordingSampleRate() / 100)),
      playout_channels_(NonNegative(audio_device_buffer_->PlayoutChannels())),
      record_channels_(NonNegative(audio_device_buffer_->RecordingChannels())) {}

FineAudioBuffer::~FineAudioBuffer() = default;

void FineAudioBuffer::GetPlayoutData(int16_t* destination, size_t n, int playout_delay_ms) {
  if (playout_samples_per_channel_10ms_ == 0 || playout_channels_ == 0) return;
  const size_t block = playout_samples_per_channel_10ms_ * playout_channels_;
  while (playout_buffer_.size() < n) {
    int32_t frames = audio_device_buffer_->RequestPlayoutData(playout_samples_per_channel_10ms_);
    size_t old_size = playout_buffer_.size();
    int32_t written = 0;
    if (frames == static_cast<int32_t>(playout_samples_per_channel_10ms_)) {
      playout_buffer_.Resize(old_size + block);
      // Bounded: the buffer's format may have changed since we were built.
      written = audio_device_buffer_->CopyPlayoutData(playout_buffer_.data() + old_size,
                                                      block * sizeof(int16_t));
    }
    if (written <= 0) {
      if (n > 0) std::memset(destination, 0, n * sizeof(int16_t));
      playout_buffer_.Resize(old_size);
      return;
    }
    playout_buffer_.Resize(old_size + static_cast<size_t>(written) * playout_channels_);
  }
  if (n > 0) std::memcpy(destination, playout_buffer_.data(), n * sizeof(int16_t));
  playout_buffer_.RemoveFront(n);
  playout_delay_ms_ = playout_delay_ms;
}

void FineAudioBuffer::DeliverRecordedData(const int16_t* source, size_t n, int record_delay_ms) {
  if (record_samples_per_channel_10ms_ == 0 || record_channels_ == 0) return;
  record_buffer_.Append(source, n);
  const size_t block = record_samples_per_channel_10ms_ * record_channels_;
  size_t consumed = 0;
  while (record_buffer_.size() - consumed >= block) {
    audio_device_buffer_->SetRecordedSamples(record_buffer_.data() + consumed,
                                             record_samples_per_channel_10ms_);
    audio_device_buffer_->SetDelayEstimates(playout_delay_ms_, record_delay_ms);
    audio_device_buffer_->DeliverRecordedData();
    consumed += block;
  }
  record_buffer_.RemoveFront(consumed);
}

}  // namespace webrtc
