#include "sek_sdk/src/main/core/audio/pcm_track_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sek_sdk/src/main/core/audio/local_playback_source.h"

namespace qovix {
namespace rtc {

bool PcmTrackSource::push(const void* data, uint32_t capture_timestamp, size_t samples_per_channel,
                          size_t bytes_per_sample, size_t channels, uint32_t sample_rate) {
  if (data == nullptr || samples_per_channel == 0 || (channels != 1 && channels != 2) ||
      bytes_per_sample != sizeof(int16_t) * channels || sample_rate < 8000 || sample_rate > 48000 ||
      sample_rate % 100 != 0) {
    return false;
  }
  const auto* samples = static_cast<const int16_t*>(data);
  const size_t total = samples_per_channel * channels;
  const size_t block = sample_rate / 100 * channels;
  commons::MutexLock lock(&push_mutex_);
  if (held_rate_ != sample_rate || held_channels_ != channels) {
    held_.clear();
    held_rate_ = sample_rate;
    held_channels_ = channels;
  }
  timestamp_ = capture_timestamp;
  size_t used = 0;
  if (!held_.empty()) {
    const size_t take = std::min(block - held_.size(), total);
    held_.insert(held_.end(), samples, samples + take);
    used = take;
    if (held_.size() < block) return true;
    frame_.Fill(timestamp_, held_.data(), block / channels, static_cast<int>(sample_rate),
                webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadActive, channels);
    held_.clear();
    deliver(&frame_);
  }
  // Whole frames come straight from the pushed samples.
  for (; total - used >= block; used += block) {
    frame_.Fill(timestamp_, samples + used, block / channels, static_cast<int>(sample_rate),
                webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadActive, channels);
    deliver(&frame_);
  }
  held_.assign(samples + used, samples + total);
  return true;
}

void PcmTrackSource::deliver(webrtc::AudioFrame* frame) {
  pushed_.fetch_add(1);
  std::shared_ptr<const SinkList> sinks;
  std::shared_ptr<IAudioPcmInput> output;
  std::shared_ptr<IAudioFrameSink> playback;
  ::rtc::scoped_refptr<IAudioFilter> filter;
  {
    commons::MutexLock lock(&mutex_);
    sinks = sinks_;
    output = output_;
    playback = playback_;
    filter = filter_;
  }
  // Local playback plays the audio as pushed; its own volume applies there.
  if (playback) playback->onFrame(*frame);
  const size_t total = frame->samples_per_channel_ * frame->num_channels_;
  const float gain = gain_.load();
  if (gain != 1.0f) LocalPlaybackSource::scaleSamples(frame->WritableSamples(), total, gain);
  if (filter != nullptr && filter->isEnabled()) {
    filter_in_.captureTimestamp = frame->timestamp_;
    filter_in_.samplesPerChannel = static_cast<uint32_t>(frame->samples_per_channel_);
    filter_in_.sampleRateHz = frame->sample_rate_hz_;
    filter_in_.numChannels = static_cast<uint32_t>(frame->num_channels_);
    filter_in_.bytesPerSample = static_cast<uint32_t>(sizeof(int16_t) * frame->num_channels_);
    std::memcpy(filter_in_.data, frame->ReadSamples(), total * sizeof(int16_t));
    if (filter->adaptAudioFrame(filter_in_, filter_out_)) {
      std::memcpy(frame->WritableSamples(), filter_out_.data, total * sizeof(int16_t));
    }
  }
  for (const std::shared_ptr<IAudioFrameSink>& sink : *sinks) sink->onFrame(*frame);
  if (!output) return;
  const int result =
      output->pushPcm(frame->ReadSamples(), frame->samples_per_channel_, frame->num_channels_,
                      static_cast<uint32_t>(frame->sample_rate_hz_));
  (result == 0 ? sent_ : dropped_).fetch_add(1);
}

void PcmTrackSource::setFilter(::rtc::scoped_refptr<IAudioFilter> filter) {
  commons::MutexLock lock(&mutex_);
  filter_ = std::move(filter);
}

void PcmTrackSource::setOutput(std::shared_ptr<IAudioPcmInput> output) {
  commons::MutexLock lock(&mutex_);
  output_ = std::move(output);
}

bool PcmTrackSource::hasOutput() const {
  commons::MutexLock lock(&mutex_);
  return output_ != nullptr;
}

void PcmTrackSource::setPlayback(std::shared_ptr<IAudioFrameSink> playback) {
  commons::MutexLock lock(&mutex_);
  playback_ = std::move(playback);
}

bool PcmTrackSource::addSink(const std::shared_ptr<IAudioFrameSink>& sink) {
  if (!sink) return false;
  commons::MutexLock lock(&mutex_);
  if (std::find(sinks_->begin(), sinks_->end(), sink) != sinks_->end()) return false;
  auto next = std::make_shared<SinkList>(*sinks_);
  next->push_back(sink);
  sinks_ = std::move(next);
  return true;
}

bool PcmTrackSource::removeSink(const IAudioFrameSink* sink) {
  commons::MutexLock lock(&mutex_);
  auto found =
      std::find_if(sinks_->begin(), sinks_->end(),
                   [sink](const std::shared_ptr<IAudioFrameSink>& s) { return s.get() == sink; });
  if (found == sinks_->end()) return false;
  auto next = std::make_shared<SinkList>(*sinks_);
  next->erase(next->begin() + (found - sinks_->begin()));
  sinks_ = std::move(next);
  return true;
}

size_t PcmTrackSource::sinkCount() const {
  commons::MutexLock lock(&mutex_);
  return sinks_->size();
}

PcmTrackSource::Counters PcmTrackSource::counters() const {
  Counters c;
  c.pushed = pushed_.load();
  c.sent = sent_.load();
  c.dropped = dropped_.load();
  return c;
}

}  // namespace rtc
}  // namespace qovix
