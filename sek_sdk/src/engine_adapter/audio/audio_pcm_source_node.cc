#include "sek_sdk/src/engine_adapter/audio/audio_pcm_source_node.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "media_engine2/webrtc/audio/remix_resample.h"
#include "sek_sdk/src/engine_adapter/base/audio_frame_utils.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr uint32_t kDropLogEvery = 500;
constexpr int kDefaultPreferredRate = 48000;

int16_t scaled(int16_t sample, float gain) {
  const float s = static_cast<float>(sample) * gain;
  if (s > 0) return s >= 32766.5f ? 32767 : static_cast<int16_t>(s + 0.5f);
  return s <= -32767.5f ? -32768 : static_cast<int16_t>(s - 0.5f);
}

}  // namespace

AudioPcmSourceNode::AudioPcmSourceNode(size_t capacity)
    : capacity_(capacity == 0 ? kDefaultCapacity : capacity),
      resampled_(webrtc::AudioFrame::kMaxDataSizeSamples, 0) {}

AudioPcmSourceNode::~AudioPcmSourceNode() { beginDestruction(); }

int AudioPcmSourceNode::pushFrame(const void* data, uint32_t timestamp, size_t samples_per_channel,
                                  size_t bytes_per_sample, size_t channels, int sample_rate) {
  if (data == nullptr || samples_per_channel == 0 || (channels != 1 && channels != 2) ||
      bytes_per_sample != 2 * channels || sample_rate < 8000 || sample_rate > 48000 ||
      sample_rate % 100 != 0) {
    return errorResult(kErrInvalidArgument);
  }
  std::vector<std::shared_ptr<Chunk>> ready;
  float gain = 1.0f;
  ::rtc::scoped_refptr<IAudioFilter> filter;
  std::vector<std::shared_ptr<IAudioFrameSink>> sinks;
  {
    commons::MutexLock lock(&mutex_);
    ++stats_.pushedFrames;
    // A change of layout ends the unfinished chunk: its samples cannot be
    // joined to the new ones.
    if (!input_.empty() &&
        (input_.back().channels != channels || input_.back().sampleRate != sample_rate)) {
      while (!input_.empty()) dropOldestInput();
      consumed_samples_ = 0;
    }
    Input input;
    input.timestamp = timestamp;
    input.samplesPerChannel = samples_per_channel;
    input.channels = channels;
    input.sampleRate = sample_rate;
    if (!spare_samples_.empty()) {
      input.samples.swap(spare_samples_.back());
      spare_samples_.pop_back();
    }
    const auto* samples = static_cast<const int16_t*>(data);
    input.samples.assign(samples, samples + samples_per_channel * channels);
    input_.push_back(std::move(input));
    if (!spare_lists_.empty()) {
      ready.swap(spare_lists_.back());
      spare_lists_.pop_back();
    }
    for (;;) {
      std::shared_ptr<Chunk> chunk = takeSpare();
      if (!cutChunk(chunk.get())) {
        spare_.push_back(std::move(chunk));
        break;
      }
      ready.push_back(std::move(chunk));
    }
    if (ready.empty()) {
      spare_lists_.push_back(std::move(ready));
      return 0;
    }
    gain = gain_;
    filter = filter_;
    for (const auto& sink : sinks_) sinks.push_back(sink.second);
  }

  webrtc::AudioFrame frame;
  for (const std::shared_ptr<Chunk>& chunk : ready) {
    process(chunk.get(), gain, filter.get());
    if (sinks.empty()) continue;
    frame.Fill(chunk->timestamp, chunk->samples.data(), chunk->samplesPerChannel, chunk->sampleRate,
               webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadUnknown, chunk->channels);
    for (const auto& sink : sinks) sink->onFrame(frame);
  }

  commons::MutexLock lock(&mutex_);
  for (std::shared_ptr<Chunk>& chunk : ready) {
    buffer_.push_back(std::move(chunk));
    while (buffer_.size() > capacity_) {
      spare_.push_back(std::move(buffer_.front()));
      buffer_.erase(buffer_.begin());
      const uint32_t dropped = ++stats_.droppedChunks;
      if (dropped % kDropLogEvery == 1) {
        commons::log(commons::kLogWarning, "%s: Pcm data buffer overflow, drop audio frame %d",
                     "[APS]", static_cast<int>(dropped));
      }
    }
  }
  ready.clear();
  spare_lists_.push_back(std::move(ready));
  return 0;
}

void AudioPcmSourceNode::dropOldestInput() {
  spare_samples_.push_back(std::move(input_.front().samples));
  input_.erase(input_.begin());
}

std::shared_ptr<AudioPcmSourceNode::Chunk> AudioPcmSourceNode::takeSpare() {
  if (spare_.empty()) return std::make_shared<Chunk>();
  std::shared_ptr<Chunk> chunk = std::move(spare_.back());
  spare_.pop_back();
  return chunk;
}

bool AudioPcmSourceNode::cutChunk(Chunk* chunk) {
  if (input_.empty()) return false;
  Input& first = input_.front();
  const size_t per_chunk = static_cast<size_t>(first.sampleRate / 100);
  const size_t need = per_chunk * first.channels;
  chunk->timestamp = first.timestamp;
  chunk->channels = first.channels;
  chunk->sampleRate = first.sampleRate;
  chunk->samplesPerChannel = per_chunk;
  // A frame of exactly 10 ms is the chunk itself.
  if (consumed_samples_ == 0 && first.samplesPerChannel == per_chunk) {
    chunk->samples.swap(first.samples);
    dropOldestInput();
    return true;
  }
  size_t held = 0;
  for (const Input& input : input_) {
    held += input.samples.size();
    if (held - consumed_samples_ >= need) break;
  }
  if (held - consumed_samples_ < need) return false;
  chunk->samples.resize(need);
  size_t taken = 0;
  while (taken < need) {
    Input& from = input_.front();
    const size_t left = from.samples.size() - consumed_samples_;
    const size_t take = std::min(left, need - taken);
    std::memcpy(chunk->samples.data() + taken, from.samples.data() + consumed_samples_,
                take * sizeof(int16_t));
    taken += take;
    if (take == left) {
      dropOldestInput();
      consumed_samples_ = 0;
    } else {
      consumed_samples_ += take;
    }
  }
  return true;
}

void AudioPcmSourceNode::process(Chunk* chunk, float gain, IAudioFilter* filter) {
  if (gain != 1.0f) {
    for (int16_t& sample : chunk->samples) sample = scaled(sample, gain);
  }
  if (filter == nullptr || !filter->isEnabled()) return;
  std::unique_ptr<AudioPcmFrame> in(new AudioPcmFrame());
  std::unique_ptr<AudioPcmFrame> out(new AudioPcmFrame());
  const size_t count = std::min(chunk->samples.size(), AudioPcmFrame::kMaxDataSizeSamples);
  in->captureTimestamp = chunk->timestamp;
  in->samplesPerChannel = static_cast<uint32_t>(chunk->samplesPerChannel);
  in->sampleRateHz = chunk->sampleRate;
  in->numChannels = static_cast<uint32_t>(chunk->channels);
  in->bytesPerSample = static_cast<uint32_t>(2 * chunk->channels);
  std::memcpy(in->data, chunk->samples.data(), count * sizeof(int16_t));
  filter->adaptAudioFrame(*in, *out);
  // Only what fits the chunk is taken back.
  const size_t produced = static_cast<size_t>(out->samplesPerChannel) * out->numChannels;
  std::memcpy(chunk->samples.data(), out->data, std::min(produced, count) * sizeof(int16_t));
}

IAudioMixerSource::AudioFrameInfo AudioPcmSourceNode::getAudioFrameWithInfo(
    int sample_rate_hz, webrtc::AudioFrame* frame) {
  if (frame == nullptr) return kError;
  silenceAudioFrame(frame);
  bool first = false;
  std::shared_ptr<Chunk> chunk;
  {
    commons::MutexLock lock(&mutex_);
    first = !started_;
    started_ = true;
    if (buffer_.empty() || (stats_.deliveredPulls == 0 && buffer_.size() < kStartupReserve)) {
      ++stats_.mutedPulls;
    } else {
      chunk = std::move(buffer_.front());
      buffer_.erase(buffer_.begin());
      ++stats_.deliveredPulls;
      if (sample_rate_hz != chunk->sampleRate && chunk->sampleRate != last_pulled_rate_) {
        last_pulled_rate_ = chunk->sampleRate;
      }
    }
  }
  if (first) observers_.notify([](IAudioPcmSourceObserver* o) { o->onPcmSourceStarted(); });
  if (chunk == nullptr) return kMuted;

  AudioFrameInfo info = kNormal;
  {
    commons::MutexLock lock(&pull_mutex_);
    if (sample_rate_hz == chunk->sampleRate) {
      frame->Fill(chunk->timestamp, chunk->samples.data(), chunk->samplesPerChannel,
                  chunk->sampleRate, webrtc::AudioFrame::kNormalSpeech,
                  webrtc::AudioFrame::kVadUnknown, chunk->channels);
    } else {
      const size_t per_channel = sample_rate_hz > 0 ? static_cast<size_t>(sample_rate_hz) *
                                                          chunk->samplesPerChannel /
                                                          static_cast<size_t>(chunk->sampleRate)
                                                    : 0;
      const bool fits = per_channel != 0 &&
                        per_channel * chunk->channels <= webrtc::AudioFrame::kMaxDataSizeSamples;
      const int written =
          fits ? resamplePcmBuffer(chunk->channels, chunk->sampleRate, sample_rate_hz,
                                   chunk->samples.data(), chunk->samplesPerChannel, &resampler_,
                                   resampled_.data())
               : -1;
      // A chunk that cannot be resampled is delivered as silence, never as
      // whatever the output room held.
      frame->Fill(chunk->timestamp, written < 0 ? nullptr : resampled_.data(),
                  fits ? per_channel : 0, sample_rate_hz, webrtc::AudioFrame::kNormalSpeech,
                  webrtc::AudioFrame::kVadUnknown, chunk->channels);
      if (written < 0) info = kMuted;
    }
  }
  commons::MutexLock lock(&mutex_);
  if (spare_.size() < capacity_) spare_.push_back(std::move(chunk));
  return info;
}

int AudioPcmSourceNode::preferredSampleRate() const {
  commons::MutexLock lock(&mutex_);
  return last_pulled_rate_ != 0 ? last_pulled_rate_ : kDefaultPreferredRate;
}

void AudioPcmSourceNode::addObserver(IAudioPcmSourceObserver* observer) {
  if (observer != nullptr) observers_.add(observer);
}

void AudioPcmSourceNode::removeObserver(IAudioPcmSourceObserver* observer) {
  observers_.remove(observer);
}

void AudioPcmSourceNode::setAudioFilter(::rtc::scoped_refptr<IAudioFilter> filter) {
  ::rtc::scoped_refptr<IAudioFilter> old;
  commons::MutexLock lock(&mutex_);
  old = std::move(filter_);
  filter_ = std::move(filter);
}

void AudioPcmSourceNode::setGain(float gain) {
  commons::MutexLock lock(&mutex_);
  gain_ = gain;
}

bool AudioPcmSourceNode::addSink(IAudioFrameSink* sink,
                                 std::shared_ptr<IAudioFrameSink> reference) {
  commons::MutexLock lock(&mutex_);
  for (const auto& entry : sinks_) {
    if (entry.first == sink) {
      commons::log(commons::kLogWarning, "%s: sink:%p already exists", "[APS]",
                   static_cast<void*>(sink));
      return true;
    }
  }
  sinks_.emplace_back(sink, std::move(reference));
  return true;
}

bool AudioPcmSourceNode::removeSink(IAudioFrameSink* sink) {
  std::shared_ptr<IAudioFrameSink> released;
  commons::MutexLock lock(&mutex_);
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->first == sink) {
      released = std::move(it->second);
      sinks_.erase(it);
      return true;
    }
  }
  commons::log(commons::kLogWarning, "%s: no sink:%p found", "[APS]", static_cast<void*>(sink));
  return false;
}

AudioPcmSourceNode::Statistics AudioPcmSourceNode::getStatistics() const {
  commons::MutexLock lock(&mutex_);
  Statistics stats = stats_;
  stats.buffered = static_cast<uint32_t>(buffer_.size());
  return stats;
}

AudioPcmSinkAdapter::AudioPcmSinkAdapter(std::shared_ptr<IAudioPcmFrameSink> sink, int sample_rate,
                                         size_t channels)
    : sink_(std::move(sink)),
      sample_rate_(sample_rate),
      channels_(channels),
      converted_(new webrtc::AudioFrame()),
      out_(new AudioPcmFrame()) {}

int AudioPcmSinkAdapter::onFrame(const webrtc::AudioFrame& frame) {
  if (sink_ == nullptr) return errorResult(kErrFailed);
  commons::MutexLock lock(&mutex_);
  converted_->ResetToDefaults();
  converted_->sample_rate_hz_ = sample_rate_;
  converted_->num_channels_ = channels_;
  webrtc::RemixAndResample(frame, &resampler_, converted_.get());
  const size_t count = std::min(converted_->samples_per_channel_ * converted_->num_channels_,
                                AudioPcmFrame::kMaxDataSizeSamples);
  out_->captureTimestamp = 0;
  out_->samplesPerChannel = static_cast<uint32_t>(converted_->samples_per_channel_);
  out_->sampleRateHz = converted_->sample_rate_hz_;
  out_->numChannels = static_cast<uint32_t>(converted_->num_channels_);
  out_->bytesPerSample = 2;
  std::memcpy(out_->data, converted_->ReadSamples(), count * sizeof(int16_t));
  sink_->onAudioFrame(*out_);
  return 0;
}

}  // namespace rtc
}  // namespace qovix
