#include "sek_sdk/src/main/core/audio/audio_frame_observer_wrapper.h"

#include <algorithm>
#include <utility>

#include "sek_sdk/src/engine_adapter/audio_frame_utils.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {

namespace {

// Whole 10 ms blocks only: resampled to `rate`, then remixed to
// `channels` when that is 1 or 2. Null when the conversion fails.
std::unique_ptr<webrtc::AudioFrame> convert(const int16_t* samples, size_t total, size_t channels,
                                            int source_rate, int32_t target_channels,
                                            int32_t target_rate,
                                            webrtc::PushResampler<int16_t>* resampler) {
  if (samples == nullptr || channels == 0 || source_rate <= 0 || target_rate <= 0) return nullptr;
  // One 10 ms block at most; a longer buffer is cut rather than read past
  // what the resampler's block holds.
  const size_t block = channels * static_cast<size_t>(source_rate / 100);
  if (block == 0 || block > webrtc::AudioFrame::kMaxDataSizeSamples) return nullptr;
  total = std::min(total, block);
  std::unique_ptr<webrtc::AudioFrame> frame =
      makeAudioFrameFromPcm(samples, total, channels, source_rate, 0,
                            static_cast<size_t>(target_channels), target_rate, resampler);
  if (!frame || frame->samples_per_channel_ == 0) return nullptr;
  return frame;
}

}  // namespace

AudioFrameObserverWrapper::AudioFrameObserverWrapper(std::unique_ptr<IAudioFrameCombiner> combiner)
    : combiner_(combiner ? std::move(combiner)
                         : std::unique_ptr<IAudioFrameCombiner>(new SaturatingFrameCombiner())) {}

AudioFrameObserverWrapper::~AudioFrameObserverWrapper() = default;

AudioFrameObserverWrapper::Parameters AudioFrameObserverWrapper::params(Path path) const {
  commons::MutexLock lock(&params_mutex_);
  switch (path) {
    case kRecord:
      return recording_;
    case kPlayback:
      return playback_;
    case kMixed:
      return mixed_;
    case kBeforeMixing:
      return before_mixing_;
  }
  return Parameters();
}

void AudioFrameObserverWrapper::store(Path path, const Parameters& block) {
  commons::MutexLock lock(&params_mutex_);
  switch (path) {
    case kRecord:
      recording_ = block;
      break;
    case kPlayback:
      playback_ = block;
      break;
    case kMixed:
      mixed_ = block;
      break;
    case kBeforeMixing:
      before_mixing_ = block;
      break;
  }
}

void AudioFrameObserverWrapper::setPlaybackParameters(int32_t bytes_per_sample, int32_t channels,
                                                      int32_t rate) {
  commons::log(commons::kLogInfo,
               "%s: Set playback audio frame parameters for %p, bytesPerSample %lu, "
               "numberOfChannels %lu, sampleRateHz %u",
               kTag, static_cast<void*>(this), static_cast<unsigned long>(bytes_per_sample),
               static_cast<unsigned long>(channels), static_cast<unsigned>(rate));
  store(kPlayback, Parameters{bytes_per_sample, channels, rate});
}

void AudioFrameObserverWrapper::setRecordingParameters(int32_t bytes_per_sample, int32_t channels,
                                                       int32_t rate) {
  store(kRecord, Parameters{bytes_per_sample, channels, rate});
}

void AudioFrameObserverWrapper::setMixedParameters(int32_t bytes_per_sample, int32_t channels,
                                                   int32_t rate) {
  store(kMixed, Parameters{bytes_per_sample, channels, rate});
}

void AudioFrameObserverWrapper::setPlaybackBeforeMixingParameters(int32_t bytes_per_sample,
                                                                  int32_t channels, int32_t rate) {
  commons::log(commons::kLogInfo,
               "%s: Set playback audio frame before mixing parameters for %p, bytesPerSample %lu, "
               "numberOfChannels %lu, sampleRateHz %u",
               kTag, static_cast<void*>(this), static_cast<unsigned long>(bytes_per_sample),
               static_cast<unsigned long>(channels), static_cast<unsigned>(rate));
  {
    commons::MutexLock lock(&params_mutex_);
    if (!before_mixing_.active()) {
      before_mixing_ = Parameters{bytes_per_sample, channels, rate};
      return;
    }
  }
  commons::log(commons::kLogWarning,
               "%s: Set playback audio frame before mixing parameters for %p failed, "
               "bytesPerSample %lu, numberOfChannels %lu, sampleRateHz %u",
               kTag, static_cast<void*>(this), static_cast<unsigned long>(bytes_per_sample),
               static_cast<unsigned long>(channels), static_cast<unsigned>(rate));
}

bool AudioFrameObserverWrapper::setObserver(IAudioFrameObserver* observer) {
  size_t before = 0;
  size_t after = 0;
  {
    commons::MutexLock lock(&observers_mutex_);
    before = observers_.size();
    observers_.clear();
    if (observer != nullptr) observers_.push_back(observer);
    after = observers_.size();
  }
  if (before == 0 && after == 1) return true;
  commons::log(commons::kLogWarning, "%s Audio frame observer is replaced by %p.", kTag,
               static_cast<void*>(observer));
  return false;
}

bool AudioFrameObserverWrapper::removeObserver(IAudioFrameObserver* observer) {
  size_t before = 0;
  size_t after = 0;
  {
    commons::MutexLock lock(&observers_mutex_);
    before = observers_.size();
    if (observer == nullptr) {
      observers_.clear();
    } else {
      auto it = std::find(observers_.begin(), observers_.end(), observer);
      if (it != observers_.end()) observers_.erase(it);
    }
    after = observers_.size();
  }
  if (before > 0 && after == 0) return true;
  commons::MutexLock lock(&users_mutex_);
  user_resamplers_.clear();
  return false;
}

void AudioFrameObserverWrapper::removeUser(uid_t uid) {
  commons::MutexLock lock(&users_mutex_);
  user_resamplers_.erase(uid);
}

std::vector<IAudioFrameObserver*> AudioFrameObserverWrapper::observers() {
  commons::MutexLock lock(&observers_mutex_);
  return observers_;
}

void AudioFrameObserverWrapper::deliver(Path path, const webrtc::AudioFrame& frame,
                                        int32_t bytes_per_sample, int64_t render_time_ms,
                                        uid_t uid) {
  IAudioFrameObserver::AudioFrame out;
  out.type = 0;
  out.samplesPerChannel = static_cast<int32_t>(frame.samples_per_channel_);
  out.bytesPerSample = bytes_per_sample;
  out.channels = static_cast<int32_t>(frame.num_channels_);
  out.samplesPerSec = frame.sample_rate_hz_;
  out.renderTimeMs = render_time_ms;
  out.avsync_type = -1;
  // Each observer gets its own copy of the samples: an observer may write
  // into the buffer it is handed.
  webrtc::AudioFrame copy;
  for (IAudioFrameObserver* observer : observers()) {
    copy.AssignFrom(frame);
    out.buffer = copy.WritableSamples();
    switch (path) {
      case kRecord:
        observer->onRecordAudioFrame(out);
        break;
      case kPlayback:
        observer->onPlaybackAudioFrame(out);
        break;
      case kMixed:
        observer->onMixedAudioFrame(out);
        break;
      case kBeforeMixing:
        observer->onPlaybackAudioFrameBeforeMixing(uid, out);
        break;
    }
  }
}

int AudioFrameObserverWrapper::onRecordedFrame(const webrtc::AudioFrame& frame) {
  const size_t channels = frame.num_channels_;
  const size_t total = frame.samples_per_channel_ * channels;
  const Parameters recording = params(kRecord);
  if (recording.active()) {
    std::unique_ptr<webrtc::AudioFrame> converted;
    {
      commons::MutexLock lock(&record_mutex_);
      converted = convert(frame.ReadSamples(), total, channels, frame.sample_rate_hz_,
                          recording.numberOfChannels, recording.sampleRateHz, &record_resampler_);
    }
    if (converted) {
      deliver(kRecord, *converted, recording.bytesPerSample, frame.elapsed_time_ms_, 0);
    }
  }
  if (!params(kMixed).active()) return 0;
  commons::MutexLock record(&record_mutex_);
  if (!record_format_learnt_.load(std::memory_order_acquire)) {
    {
      commons::MutexLock lock(&queue_mutex_);
      record_queue_.clear();
    }
    record_channels_.store(static_cast<int32_t>(channels));
    record_rate_.store(frame.sample_rate_hz_);
    record_format_learnt_.store(true, std::memory_order_release);
    return 0;
  }
  if (!mix_format_learnt_.load(std::memory_order_acquire)) {
    commons::MutexLock lock(&queue_mutex_);
    record_queue_.clear();
    return 0;
  }
  std::unique_ptr<webrtc::AudioFrame> converted =
      convert(frame.ReadSamples(), total, channels, frame.sample_rate_hz_, mix_channels_.load(),
              mix_rate_.load(), &record_to_mix_);
  if (!converted) return 0;
  Queued entry;
  entry.timeMs = static_cast<int64_t>(commons::nowMs());
  entry.frame = std::move(converted);
  commons::MutexLock lock(&queue_mutex_);
  while (record_queue_.size() >= kMaxQueuedFrames) {
    record_queue_.pop_front();
    ++dropped_record_;
  }
  record_queue_.push_back(std::move(entry));
  return 0;
}

int AudioFrameObserverWrapper::onPlaybackFrame(size_t channels, int rate, const int16_t* samples,
                                               size_t total_samples, int64_t timestamp) {
  const Parameters playback = params(kPlayback);
  if (playback.active()) {
    std::unique_ptr<webrtc::AudioFrame> converted;
    {
      commons::MutexLock lock(&playback_mutex_);
      converted = convert(samples, total_samples, channels, rate, playback.numberOfChannels,
                          playback.sampleRateHz, &playback_resampler_);
    }
    if (converted) deliver(kPlayback, *converted, playback.bytesPerSample, timestamp, 0);
  }
  const Parameters mixed = params(kMixed);
  if (!mixed.active() || !record_format_learnt_.load(std::memory_order_acquire)) return 0;
  std::unique_ptr<webrtc::AudioFrame> converted;
  int32_t mix_channels = 0;
  int32_t mix_rate = 0;
  {
    commons::MutexLock lock(&playback_mutex_);
    if (!mix_format_learnt_.load(std::memory_order_acquire)) {
      playback_format_ =
          Format{static_cast<int32_t>(2 * channels), static_cast<int32_t>(channels), rate};
      mix_channels_.store(std::max(playback_format_.channels, record_channels_.load()));
      mix_rate_.store(std::max(playback_format_.rate, record_rate_.load()));
      mix_format_learnt_.store(true, std::memory_order_release);
    }
    mix_channels = mix_channels_.load();
    mix_rate = mix_rate_.load();
    converted =
        convert(samples, total_samples, channels, rate, mix_channels, mix_rate, &playback_to_mix_);
  }
  if (!converted) return 0;
  Queued entry;
  entry.timeMs = static_cast<int64_t>(commons::nowMs());
  entry.renderTimeMs = timestamp;
  entry.frame = std::move(converted);
  std::vector<Queued> played;
  std::vector<Queued> recorded;
  {
    commons::MutexLock lock(&queue_mutex_);
    while (playback_queue_.size() >= kMaxQueuedFrames) {
      playback_queue_.pop_front();
      ++dropped_playback_;
    }
    playback_queue_.push_back(std::move(entry));
    const size_t n = std::min(playback_queue_.size(), record_queue_.size());
    for (size_t i = 0; i < n; ++i) {
      played.push_back(std::move(playback_queue_.front()));
      playback_queue_.pop_front();
      recorded.push_back(std::move(record_queue_.front()));
      record_queue_.pop_front();
    }
  }
  webrtc::AudioFrame combined;
  for (size_t i = 0; i < played.size(); ++i) {
    const webrtc::AudioFrame* pair[2] = {played[i].frame.get(), recorded[i].frame.get()};
    combiner_->combine(pair, 2, static_cast<size_t>(mix_channels), mix_rate, &combined);
    if (mix_channels == mixed.numberOfChannels && mix_rate == mixed.sampleRateHz) {
      deliver(kMixed, combined, 2 * mix_channels, played[i].renderTimeMs, 0);
      continue;
    }
    std::unique_ptr<webrtc::AudioFrame> out;
    {
      commons::MutexLock lock(&playback_mutex_);
      out = convert(combined.ReadSamples(), combined.samples_per_channel_ * combined.num_channels_,
                    combined.num_channels_, combined.sample_rate_hz_, mixed.numberOfChannels,
                    mixed.sampleRateHz, &combined_to_mixed_);
    }
    if (out) deliver(kMixed, *out, mixed.bytesPerSample, played[i].renderTimeMs, 0);
  }
  return 0;
}

bool AudioFrameObserverWrapper::onFrameBeforeMixing(uid_t uid,
                                                    const IAudioFrameObserver::AudioFrame& frame) {
  const Parameters before = params(kBeforeMixing);
  if (!before.active()) return false;
  std::shared_ptr<Resampler> resampler;
  {
    commons::MutexLock lock(&users_mutex_);
    std::shared_ptr<Resampler>& slot = user_resamplers_[uid];
    if (!slot) slot = std::make_shared<Resampler>();
    resampler = slot;
  }
  if (frame.channels <= 0 || frame.samplesPerChannel <= 0) return true;
  std::unique_ptr<webrtc::AudioFrame> converted =
      convert(static_cast<const int16_t*>(frame.buffer),
              static_cast<size_t>(frame.samplesPerChannel) * static_cast<size_t>(frame.channels),
              static_cast<size_t>(frame.channels), frame.samplesPerSec, before.numberOfChannels,
              before.sampleRateHz, resampler.get());
  if (converted) deliver(kBeforeMixing, *converted, before.bytesPerSample, frame.renderTimeMs, uid);
  return true;
}

size_t AudioFrameObserverWrapper::userResamplers() {
  commons::MutexLock lock(&users_mutex_);
  return user_resamplers_.size();
}

uint64_t AudioFrameObserverWrapper::droppedRecordFrames() {
  commons::MutexLock lock(&queue_mutex_);
  return dropped_record_;
}

uint64_t AudioFrameObserverWrapper::droppedPlaybackFrames() {
  commons::MutexLock lock(&queue_mutex_);
  return dropped_playback_;
}

}  // namespace rtc
}  // namespace qovix
