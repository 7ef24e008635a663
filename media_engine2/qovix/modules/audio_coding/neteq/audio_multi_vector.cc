#include "media_engine2/qovix/modules/audio_coding/neteq/audio_multi_vector.h"

#include <algorithm>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

AudioMultiVector::AudioMultiVector(size_t num_channels)
    : num_channels_(num_channels == 0 ? 1 : num_channels) {
  for (size_t n = 0; n < num_channels_; ++n) channels_.emplace_back(new AudioVector);
}

AudioMultiVector::AudioMultiVector(size_t num_channels, size_t initial_size)
    : num_channels_(num_channels == 0 ? 1 : num_channels) {
  for (size_t n = 0; n < num_channels_; ++n) channels_.emplace_back(new AudioVector(initial_size));
}

AudioMultiVector::~AudioMultiVector() = default;

void AudioMultiVector::Clear() {
  for (auto& channel : channels_) channel->Clear();
}

void AudioMultiVector::Zeros(size_t length) {
  for (auto& channel : channels_) {
    channel->Clear();
    channel->Extend(length);
  }
}

void AudioMultiVector::CopyTo(AudioMultiVector* copy_to) const {
  if (!copy_to || copy_to->Channels() != Channels()) return;
  for (size_t i = 0; i < num_channels_; ++i) channels_[i]->CopyTo(&(*copy_to)[i]);
}

void AudioMultiVector::PushBackInterleaved(const int16_t* append_this, size_t length) {
  // An empty input may come with no buffer at all; there is nothing to offset into.
  if (length == 0) return;
  if (num_channels_ == 1) {
    channels_[0]->PushBack(append_this, length);
    return;
  }
  const size_t frames = length / num_channels_;
  if (num_channels_ == 2) {
    AudioVector::PushBackDeinterleaved(append_this, frames, channels_[0].get(), channels_[1].get());
    return;
  }
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    channels_[channel]->PushBackStrided(append_this + channel, frames, num_channels_);
  }
}

void AudioMultiVector::PushBack(const AudioMultiVector& append_this) {
  if (append_this.Channels() != num_channels_) return;
  for (size_t i = 0; i < num_channels_; ++i) channels_[i]->PushBack(append_this[i]);
}

void AudioMultiVector::PushBackFromIndex(const AudioMultiVector& append_this, size_t index) {
  if (append_this.Channels() != num_channels_ || append_this.Empty()) return;
  index = std::min(index, append_this.Size() - 1);
  const size_t length = append_this.Size() - index;
  for (size_t i = 0; i < num_channels_; ++i) channels_[i]->PushBack(append_this[i], length, index);
}

void AudioMultiVector::PopFront(size_t length) {
  for (auto& channel : channels_) channel->PopFront(length);
}

void AudioMultiVector::PopBack(size_t length) {
  for (auto& channel : channels_) channel->PopBack(length);
}

size_t AudioMultiVector::ReadInterleaved(size_t length, int16_t* destination) const {
  return ReadInterleavedFromIndex(0, length, destination);
}

size_t AudioMultiVector::ReadInterleavedFromIndex(size_t start_index, size_t length,
                                                  int16_t* destination) const {
  if (!destination) return 0;
  start_index = std::min(start_index, Size());
  length = std::min(length, Size() - start_index);
  if (num_channels_ == 1) {
    channels_[0]->CopyTo(length, start_index, destination);
    return length;
  }
  if (num_channels_ == 2) {
    AudioVector::CopyInterleavedTo(*channels_[0], *channels_[1], length, start_index, destination);
    return 2 * length;
  }
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    channels_[channel]->CopyStridedTo(length, start_index, destination + channel, num_channels_);
  }
  return length * num_channels_;
}

size_t AudioMultiVector::ReadInterleavedFromEnd(size_t length, int16_t* destination) const {
  length = std::min(length, Size());
  return ReadInterleavedFromIndex(Size() - length, length, destination);
}

void AudioMultiVector::OverwriteAt(const AudioMultiVector& insert_this, size_t length,
                                   size_t position) {
  if (insert_this.Channels() != num_channels_) return;
  length = std::min(length, insert_this.Size());
  for (size_t i = 0; i < num_channels_; ++i) {
    channels_[i]->OverwriteAt(insert_this[i], length, position);
  }
}

void AudioMultiVector::CrossFade(const AudioMultiVector& append_this, size_t fade_length) {
  if (append_this.Channels() != num_channels_) return;
  for (size_t i = 0; i < num_channels_; ++i) channels_[i]->CrossFade(append_this[i], fade_length);
}

size_t AudioMultiVector::Channels() const { return num_channels_; }

size_t AudioMultiVector::Size() const { return channels_[0]->Size(); }

void AudioMultiVector::AssertSize(size_t required_size) {
  if (Size() < required_size) {
    const size_t extend_length = required_size - Size();
    for (auto& channel : channels_) channel->Extend(extend_length);
  }
}

bool AudioMultiVector::Empty() const { return channels_[0]->Empty(); }

void AudioMultiVector::CopyChannel(size_t from_channel, size_t to_channel) {
  RTC_CHECK_LT(from_channel, num_channels_);
  RTC_CHECK_LT(to_channel, num_channels_);
  channels_[from_channel]->CopyTo(channels_[to_channel].get());
}

const AudioVector& AudioMultiVector::operator[](size_t index) const { return *channels_[index]; }

AudioVector& AudioMultiVector::operator[](size_t index) { return *channels_[index]; }

}  // namespace webrtc
