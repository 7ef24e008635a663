#include "sek_sdk/src/main/core/audio/pcm_track_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sek_sdk/src/main/core/audio/local_playback_source.h"

namespace qovix {
namespace rtc {
namespace {

// The counters are raised only by the push that holds the push lock: a
// plain store serves, where an atomic addition would lock the bus for
// every frame.
void countUp(std::atomic<uint32_t>* counter) {
  counter->store(counter->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

}  // namespace

PcmTrackSource::Pushed PcmTrackSource::push(const void* data, uint32_t capture_timestamp,
                                            size_t samples_per_channel, size_t bytes_per_sample,
                                            size_t channels, uint32_t sample_rate) {
  if (!started_.load() || data == nullptr || samples_per_channel == 0 ||
      (channels != 1 && channels != 2) || bytes_per_sample != sizeof(int16_t) * channels ||
      sample_rate < 8000 || sample_rate > 48000 || sample_rate % 100 != 0) {
    return Pushed::kRefused;
  }
  // What the push stops using is let go outside the locks: a sink's or
  // output's destructor may call anything.
  std::shared_ptr<const Choices> released;
  Pushed pushed;
  {
    commons::MutexLock lock(&push_mutex_);
    pushing_thread_.store(pthread_self(), std::memory_order_relaxed);
    pushed = pushLocked(static_cast<const int16_t*>(data), capture_timestamp, samples_per_channel,
                        channels, sample_rate, &released);
    pushing_thread_.store(pthread_t{}, std::memory_order_relaxed);
  }
  // A change made while this push ran could not let go of what the push
  // kept: it is let go now.
  if (choices_version_.load() != used_version_.load(std::memory_order_relaxed)) dropUsedChoices();
  return pushed;
}

PcmTrackSource::Pushed PcmTrackSource::pushLocked(const int16_t* samples,
                                                  uint32_t capture_timestamp,
                                                  size_t samples_per_channel, size_t channels,
                                                  uint32_t sample_rate,
                                                  std::shared_ptr<const Choices>* released) {
  const size_t total = samples_per_channel * channels;
  const size_t block = sample_rate / 100 * channels;
  // The choices are taken again only after a change, for the whole push.
  if (used_choices_ == nullptr || choices_version_.load() != used_version_.load()) {
    *released = std::move(used_choices_);
    commons::MutexLock lock(&mutex_);
    used_choices_ = choices_;
    used_version_.store(choices_version_.load());
  }
  const Choices& choices = *used_choices_;
  const uint32_t start = starts_.load();
  if (held_rate_ != sample_rate || held_channels_ != channels || held_start_ != start) {
    held_start_ = start;
    held_.clear();
    held_rate_ = sample_rate;
    held_channels_ = channels;
  }
  timestamp_ = capture_timestamp;
  // A push that completes no frame sends nothing, and fails nothing.
  bool sent = choices.output != nullptr;
  size_t used = 0;
  if (!held_.empty()) {
    const size_t take = std::min(block - held_.size(), total);
    held_.insert(held_.end(), samples, samples + take);
    used = take;
    if (held_.size() < block) return sent ? Pushed::kSent : Pushed::kUnsent;
    sent = deliver(choices, held_.data(), block / channels, channels, sample_rate) && sent;
    held_.clear();
  }
  // Whole frames come straight from the pushed samples.
  for (; total - used >= block; used += block) {
    sent = deliver(choices, samples + used, block / channels, channels, sample_rate) && sent;
  }
  held_.assign(samples + used, samples + total);
  return sent ? Pushed::kSent : Pushed::kUnsent;
}

void PcmTrackSource::dropUsedChoices() {
  std::shared_ptr<const Choices> dropped;
  // A push running now (also one that changed the choices from inside, on
  // this thread) lets go of them itself when it ends.
  if (pthread_equal(pushing_thread_.load(std::memory_order_relaxed), pthread_self()) != 0 ||
      !push_mutex_.try_lock()) {
    return;
  }
  if (choices_version_.load() != used_version_.load()) dropped = std::move(used_choices_);
  push_mutex_.unlock();
}

bool PcmTrackSource::deliver(const Choices& choices, const int16_t* samples,
                             size_t samples_per_channel, size_t channels, uint32_t sample_rate) {
  countUp(&pushed_);
  const size_t total = samples_per_channel * channels;
  const float gain = gain_.load();
  const bool filtering = choices.filter != nullptr && choices.filter->isEnabled();
  // A frame of its own only when something changes the samples or needs
  // them as a frame.
  const int16_t* out = samples;
  if (gain != 1.0f || filtering || choices.playback || !choices.sinks.empty()) {
    frame_.Fill(timestamp_, samples, samples_per_channel, static_cast<int>(sample_rate),
                webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadActive, channels);
    // Local playback plays the audio as pushed; its own volume applies there.
    if (choices.playback) choices.playback->onFrame(frame_);
    if (gain != 1.0f) LocalPlaybackSource::scaleSamples(frame_.WritableSamples(), total, gain);
    if (filtering) {
      filter_in_.captureTimestamp = frame_.timestamp_;
      filter_in_.samplesPerChannel = static_cast<uint32_t>(samples_per_channel);
      filter_in_.sampleRateHz = static_cast<int>(sample_rate);
      filter_in_.numChannels = static_cast<uint32_t>(channels);
      filter_in_.bytesPerSample = static_cast<uint32_t>(sizeof(int16_t) * channels);
      std::memcpy(filter_in_.data, frame_.ReadSamples(), total * sizeof(int16_t));
      if (choices.filter->adaptAudioFrame(filter_in_, filter_out_)) {
        std::memcpy(frame_.WritableSamples(), filter_out_.data, total * sizeof(int16_t));
      }
    }
    for (const std::shared_ptr<IAudioFrameSink>& sink : choices.sinks) sink->onFrame(frame_);
    out = frame_.ReadSamples();
  }
  if (!choices.output) return false;
  const int result = choices.output->pushPcm(out, samples_per_channel, channels, sample_rate);
  countUp(result == 0 ? &sent_ : &dropped_);
  return result == 0;
}

template <typename Change>
void PcmTrackSource::choose(Change change) {
  // What a push no longer holds goes outside the lock.
  std::shared_ptr<const Choices> before;
  {
    commons::MutexLock lock(&mutex_);
    auto next = std::make_shared<Choices>(*choices_);
    change(next.get());
    before = std::move(choices_);
    choices_ = std::move(next);
    choices_version_.fetch_add(1);
  }
  // The pushes' reference to the choices before, unless a push is running.
  dropUsedChoices();
}

void PcmTrackSource::start(uint32_t id, float gain) {
  id_.store(id);
  gain_.store(gain);
  pushed_.store(0);
  sent_.store(0);
  dropped_.store(0);
  starts_.fetch_add(1);
  started_.store(true);
}

void PcmTrackSource::stop() {
  started_.store(false);
  choose([](Choices* c) { *c = Choices(); });
}

void PcmTrackSource::setFilter(::rtc::scoped_refptr<IAudioFilter> filter) {
  choose([&filter](Choices* c) { c->filter = std::move(filter); });
}

void PcmTrackSource::setOutput(std::shared_ptr<IAudioPcmInput> output) {
  choose([&output](Choices* c) { c->output = std::move(output); });
}

void PcmTrackSource::setPlayback(std::shared_ptr<IAudioFrameSink> playback) {
  choose([&playback](Choices* c) { c->playback = std::move(playback); });
}

bool PcmTrackSource::addSink(const std::shared_ptr<IAudioFrameSink>& sink) {
  if (!sink) return false;
  {
    commons::MutexLock lock(&mutex_);
    const SinkList& sinks = choices_->sinks;
    if (std::find(sinks.begin(), sinks.end(), sink) != sinks.end()) return false;
  }
  choose([&sink](Choices* c) { c->sinks.push_back(sink); });
  return true;
}

bool PcmTrackSource::removeSink(const IAudioFrameSink* sink) {
  bool found = false;
  choose([sink, &found](Choices* c) {
    auto it =
        std::find_if(c->sinks.begin(), c->sinks.end(),
                     [sink](const std::shared_ptr<IAudioFrameSink>& s) { return s.get() == sink; });
    if (it == c->sinks.end()) return;
    c->sinks.erase(it);
    found = true;
  });
  return found;
}

size_t PcmTrackSource::sinkCount() const {
  commons::MutexLock lock(&mutex_);
  return choices_->sinks.size();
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
