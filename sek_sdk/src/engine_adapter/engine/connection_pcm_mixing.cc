#include "sek_sdk/src/engine_adapter/engine/connection_pcm_mixing.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/clock/cached_clock.h"
#include "sek_sdk/src/engine_adapter/audio_frame_utils.h"
#include "sek_sdk/src/facilities/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[CAE]";

int nextInputId() {
  static std::atomic<int> next{1};
  return next.fetch_add(1);
}

}  // namespace

// The coarse clock: a few ms are nothing against the silence looked for,
// and it costs a fraction of a precise reading at every push and pull.
void MicrophonePulse::beat() { last_ms_.store(clocks::coarseMonotonicMs()); }

bool MicrophonePulse::beating() const {
  const int64_t last = last_ms_.load();
  return last != kNever && clocks::coarseMonotonicMs() - last <= kSilentMs;
}

PcmMixInput::PcmMixInput(std::shared_ptr<IAudioPcmInput> direct,
                         std::shared_ptr<const MicrophonePulse> pulse)
    : direct_(std::move(direct)), pulse_(std::move(pulse)), id_(nextInputId()) {}

PcmMixInput::~PcmMixInput() { leaveMixer(); }

size_t PcmMixInput::limit() const { return static_cast<size_t>(max_frames_); }

PcmMixInput::Slot* PcmMixInput::pushSlot() {
  if (size_ >= limit()) dropOldest();
  if (size_ == ring_.size()) {
    // Grown in order, oldest first; a ring at its limit is never grown.
    std::vector<std::unique_ptr<Slot>> grown(
        std::min(std::max<size_t>(2 * ring_.size(), 8), limit()));
    for (size_t i = 0; i < ring_.size(); ++i) {
      grown[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    }
    ring_.swap(grown);
    head_ = 0;
  }
  std::unique_ptr<Slot>& place = ring_[(head_ + size_) % ring_.size()];
  if (place == nullptr) place = std::make_unique<Slot>();
  ++size_;
  return place.get();
}

void PcmMixInput::dropOldest() {
  if (size_ == 0) return;
  head_ = (head_ + 1) % ring_.size();
  --size_;
  ++counters_.dropped;
}

int PcmMixInput::pushPcm(const int16_t* samples, size_t samples_per_channel, size_t channels,
                         uint32_t sample_rate) {
  const bool microphone_sends = pulse_ == nullptr || pulse_->beating();
  {
    commons::MutexLock lock(&mutex_);
    if (mixing_ && !microphone_sends && size_ > 0) {
      // Nothing takes the mix now; what waited would come late.
      counters_.dropped += static_cast<uint32_t>(size_);
      size_ = 0;
      head_ = 0;
    }
    if (mixing_ && microphone_sends) {
      if (samples == nullptr || (channels != 1 && channels != 2) || sample_rate < 8000 ||
          sample_rate > 48000 || samples_per_channel != sample_rate / 100) {
        return errorResult(kErrInvalidArgument);
      }
      Slot* slot = pushSlot();
      slot->sampleRate = static_cast<int>(sample_rate);
      slot->channels = channels;
      slot->samplesPerChannel = samples_per_channel;
      std::memcpy(slot->samples, samples, samples_per_channel * channels * sizeof(int16_t));
      // Stored only when it changes: a store here would be a locked
      // exchange for every frame.
      if (preferred_rate_.load(std::memory_order_relaxed) != static_cast<int>(sample_rate))
        preferred_rate_.store(static_cast<int>(sample_rate));
      return 0;
    }
  }
  if (direct_ == nullptr) return errorResult(kErrFailed);
  return direct_->pushPcm(samples, samples_per_channel, channels, sample_rate);
}

void PcmMixInput::setMaxQueuedFrames(int32_t frames) {
  commons::MutexLock lock(&mutex_);
  max_frames_ = frames <= 0 ? kDefaultMaxFrames : std::min(frames, kDefaultMaxFrames);
  while (size_ > limit()) dropOldest();
}

IAudioPcmInput::QueueCounters PcmMixInput::queueCounters() const {
  commons::MutexLock lock(&mutex_);
  QueueCounters counters = counters_;
  counters.queued = static_cast<uint32_t>(size_);
  return counters;
}

int PcmMixInput::GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) {
  if (frame == nullptr) return kMuted;
  bool resample = false;
  {
    commons::MutexLock lock(&mutex_);
    const size_t start = std::min(static_cast<size_t>(kStartFrames), limit());
    if (!mixing_ || size_ == 0 || (!started_ && size_ < start)) {
      // While the microphone is silent the pushes are sent, not missed.
      if (mixing_ && (pulse_ == nullptr || pulse_->beating())) ++counters_.missed;
      silenceAudioFrame(frame);
      return kMuted;
    }
    started_ = true;
    const Slot& slot = *ring_[head_];
    resample = slot.sampleRate != sample_rate_hz;
    webrtc::AudioFrame* into = resample ? &pulled_ : frame;
    into->Fill(0, slot.samples, slot.samplesPerChannel, slot.sampleRate,
               webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadUnknown, slot.channels);
    head_ = (head_ + 1) % ring_.size();
    --size_;
  }
  if (!resample) return kNormal;
  // The mixer mixes at the highest rate its sources prefer.
  frame->ResetToDefaults();
  frame->num_channels_ = pulled_.num_channels_;
  const int written = sample_rate_hz > 0 ? resampleAudioFrame(pulled_, sample_rate_hz, &resampler_,
                                                              frame->WritableSamples())
                                         : -1;
  if (written <= 0) {
    silenceAudioFrame(frame);
    return kMuted;
  }
  frame->samples_per_channel_ = static_cast<size_t>(written) / pulled_.num_channels_;
  frame->sample_rate_hz_ = sample_rate_hz;
  return kNormal;
}

bool PcmMixInput::joinMixer(const ::rtc::scoped_refptr<AudioState>& state) {
  commons::MutexLock join(&join_mutex_);
  if (joined_ != nullptr) return true;
  ITransmitMixer* mixer = state != nullptr ? state->transmitMixer() : nullptr;
  if (mixer == nullptr) return false;
  // Pushes queue from now on, so the mixer finds a start waiting.
  {
    commons::MutexLock lock(&mutex_);
    mixing_ = true;
    started_ = false;
  }
  if (!mixer->addSource(this)) {
    commons::log(commons::kLogWarning,
                 "%s: the transmit mixer refused PCM input %d; it goes on sending on its own", kTag,
                 id_);
    commons::MutexLock lock(&mutex_);
    mixing_ = false;
    counters_.dropped += static_cast<uint32_t>(size_);
    size_ = 0;
    return false;
  }
  joined_ = state;
  commons::log(commons::kLogInfo, "%s: PCM input %d mixed into the microphone", kTag, id_);
  return true;
}

void PcmMixInput::leaveMixer() {
  commons::MutexLock join(&join_mutex_);
  if (joined_ == nullptr) return;
  // Pushes go straight out at once; what still waits goes once the mixer
  // has let go of this source.
  {
    commons::MutexLock lock(&mutex_);
    mixing_ = false;
  }
  if (ITransmitMixer* mixer = joined_->transmitMixer()) mixer->removeSource(this);
  joined_ = nullptr;
  commons::MutexLock lock(&mutex_);
  counters_.dropped += static_cast<uint32_t>(size_);
  size_ = 0;
  head_ = 0;
  started_ = false;
  commons::log(commons::kLogInfo, "%s: PCM input %d sends on its own", kTag, id_);
}

bool PcmMixInput::mixing() const {
  commons::MutexLock lock(&mutex_);
  return mixing_;
}

PcmMixRoute::PcmMixRoute(std::function<::rtc::scoped_refptr<AudioState>()> state)
    : state_(std::move(state)) {}

PcmMixRoute::~PcmMixRoute() = default;

std::shared_ptr<PcmMixInput> PcmMixRoute::makeInput(std::shared_ptr<IAudioPcmInput> direct) {
  auto input = std::make_shared<PcmMixInput>(std::move(direct), pulse_);
  commons::MutexLock lock(&mutex_);
  inputs_.erase(std::remove_if(inputs_.begin(), inputs_.end(),
                               [](const std::weak_ptr<PcmMixInput>& w) { return w.expired(); }),
                inputs_.end());
  inputs_.push_back(input);
  if (microphones_ > 0 && state_) input->joinMixer(state_());
  return input;
}

std::shared_ptr<void> PcmMixRoute::holdMicrophone() {
  microphoneArrived();
  std::shared_ptr<PcmMixRoute> self = shared_from_this();
  return std::shared_ptr<void>(nullptr, [self](void*) { self->microphoneLeft(); });
}

bool PcmMixRoute::microphoneHeld() const {
  commons::MutexLock lock(&mutex_);
  return microphones_ > 0;
}

void PcmMixRoute::microphoneArrived() {
  commons::MutexLock lock(&mutex_);
  if (++microphones_ != 1 || !state_) return;
  const ::rtc::scoped_refptr<AudioState> state = state_();
  for (const std::weak_ptr<PcmMixInput>& weak : inputs_) {
    if (std::shared_ptr<PcmMixInput> input = weak.lock()) input->joinMixer(state);
  }
}

void PcmMixRoute::microphoneLeft() {
  commons::MutexLock lock(&mutex_);
  if (microphones_ <= 0 || --microphones_ != 0) return;
  for (const std::weak_ptr<PcmMixInput>& weak : inputs_) {
    if (std::shared_ptr<PcmMixInput> input = weak.lock()) input->leaveMixer();
  }
}

}  // namespace rtc
}  // namespace qovix
