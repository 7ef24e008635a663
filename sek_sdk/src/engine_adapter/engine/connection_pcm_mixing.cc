#include "sek_sdk/src/engine_adapter/engine/connection_pcm_mixing.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/clock/cached_clock.h"
#include "sek_sdk/src/engine_adapter/base/audio_frame_utils.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[CAE]";

int nextInputId() {
  static std::atomic<int> next{1};
  return next.fetch_add(1);
}

const char* mixerName(PcmMixInput::Mixer which) {
  return which == PcmMixInput::kMicrophoneMixer ? "the microphone's" : "the connection's";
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
                         std::shared_ptr<const MicrophonePulse> pulse, std::function<void()> ended)
    : direct_(std::move(direct)),
      pulse_(std::move(pulse)),
      ended_(std::move(ended)),
      id_(nextInputId()) {}

PcmMixInput::~PcmMixInput() {
  leaveMixer(kMicrophoneMixer);
  leaveMixer(kOwnMixer);
  if (ended_) ended_();
}

size_t PcmMixInput::limit() const { return static_cast<size_t>(max_frames_); }

PcmMixInput::Road PcmMixInput::road() const {
  // The microphone's frames carry the mix while it records; a track the
  // microphone's mixer refused is not heard then, rather than come between
  // the microphone's frames.
  const bool microphone_sends = pulse_ == nullptr || pulse_->sending();
  if (microphone_sends && in_[kMicrophoneMixer]) return Road::kMicrophoneMixer;
  if (microphone_sends && refused_[kMicrophoneMixer]) return Road::kRefused;
  if (in_[kOwnMixer]) return Road::kOwnMixer;
  if (refused_[kOwnMixer]) return Road::kRefused;
  return Road::kDirect;
}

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

void PcmMixInput::dropAll() {
  counters_.dropped += static_cast<uint32_t>(size_);
  size_ = 0;
  head_ = 0;
}

int PcmMixInput::pushPcm(const int16_t* samples, size_t samples_per_channel, size_t channels,
                         uint32_t sample_rate) {
  {
    commons::MutexLock lock(&mutex_);
    switch (road()) {
      case Road::kRefused:
        return errorResult(kErrFailed);
      case Road::kMicrophoneMixer:
      case Road::kOwnMixer: {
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
      case Road::kDirect:
        // Nothing takes the mix now; what waited would come late.
        if (size_ > 0) dropAll();
        break;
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

PcmMixInput::Taken PcmMixInput::takeOldest(Mixer which, int sample_rate_hz,
                                           webrtc::AudioFrame* frame,
                                           webrtc::AudioFrame* converted) {
  const Road now = road();
  const bool taken = (which == kMicrophoneMixer && now == Road::kMicrophoneMixer) ||
                     (which == kOwnMixer && now == Road::kOwnMixer);
  const size_t start = std::min(static_cast<size_t>(kStartFrames), limit());
  if (!taken || size_ == 0 || (!started_ && size_ < start)) {
    // Only the mixer that takes the queue misses a frame.
    if (taken) ++counters_.missed;
    silenceAudioFrame(frame);
    return Taken::kNone;
  }
  const Slot& slot = *ring_[head_];
  const bool convert = slot.sampleRate != sample_rate_hz;
  if (convert && converted == nullptr) return Taken::kToConvert;
  started_ = true;
  webrtc::AudioFrame* into = convert ? converted : frame;
  into->Fill(0, slot.samples, slot.samplesPerChannel, slot.sampleRate,
             webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadUnknown, slot.channels);
  head_ = (head_ + 1) % ring_.size();
  --size_;
  return convert ? Taken::kToConvert : Taken::kAsIs;
}

int PcmMixInput::pull(Mixer which, int sample_rate_hz, webrtc::AudioFrame* frame) {
  if (frame == nullptr) return IAudioMixerSource::kMuted;
  {
    // A frame at the asked rate needs neither the conversion nor its lock.
    commons::MutexLock lock(&mutex_);
    const Taken taken = takeOldest(which, sample_rate_hz, frame, nullptr);
    if (taken == Taken::kNone) return IAudioMixerSource::kMuted;
    if (taken == Taken::kAsIs) return IAudioMixerSource::kNormal;
  }
  commons::MutexLock pulling(&pull_mutex_);
  {
    // Looked at afresh: the other mixer may have pulled in between.
    commons::MutexLock lock(&mutex_);
    const Taken taken = takeOldest(which, sample_rate_hz, frame, &pulled_);
    if (taken == Taken::kNone) return IAudioMixerSource::kMuted;
    if (taken == Taken::kAsIs) return IAudioMixerSource::kNormal;
  }
  // The mixer mixes at the highest rate its sources prefer.
  frame->ResetToDefaults();
  frame->num_channels_ = pulled_.num_channels_;
  const int written = sample_rate_hz > 0 ? resampleAudioFrame(pulled_, sample_rate_hz, &resampler_,
                                                              frame->WritableSamples())
                                         : -1;
  if (written <= 0) {
    silenceAudioFrame(frame);
    return IAudioMixerSource::kMuted;
  }
  frame->samples_per_channel_ = static_cast<size_t>(written) / pulled_.num_channels_;
  frame->sample_rate_hz_ = sample_rate_hz;
  return IAudioMixerSource::kNormal;
}

bool PcmMixInput::joinMixer(Mixer which, const ::rtc::scoped_refptr<AudioState>& state) {
  commons::MutexLock join(&join_mutex_);
  if (joined_[which] != nullptr) return true;
  ITransmitMixer* mixer = state != nullptr ? state->transmitMixer() : nullptr;
  if (mixer == nullptr) return false;
  // Pushes queue from now on, so the mixer finds a start waiting.
  {
    commons::MutexLock lock(&mutex_);
    if (!in_[kMicrophoneMixer] && !in_[kOwnMixer]) started_ = false;
    in_[which] = true;
    refused_[which] = false;
  }
  if (!mixer->addSource(&faces_[which])) {
    commons::log(commons::kLogWarning,
                 "%s: %s transmit mixer refused PCM input %d; its frames are let go while that "
                 "mixer would take them",
                 kTag, mixerName(which), id_);
    commons::MutexLock lock(&mutex_);
    in_[which] = false;
    refused_[which] = true;
    if (!in_[kMicrophoneMixer] && !in_[kOwnMixer]) dropAll();
    return false;
  }
  joined_[which] = state;
  commons::log(commons::kLogInfo, "%s: PCM input %d mixed by %s transmit mixer", kTag, id_,
               mixerName(which));
  return true;
}

void PcmMixInput::leaveMixer(Mixer which) {
  commons::MutexLock join(&join_mutex_);
  if (joined_[which] == nullptr) {
    commons::MutexLock lock(&mutex_);
    refused_[which] = false;
    return;
  }
  // Pushes go the other way at once; what still waits goes once no mixer
  // takes it.
  {
    commons::MutexLock lock(&mutex_);
    in_[which] = false;
  }
  if (ITransmitMixer* mixer = joined_[which]->transmitMixer()) mixer->removeSource(&faces_[which]);
  joined_[which] = nullptr;
  commons::MutexLock lock(&mutex_);
  if (in_[kMicrophoneMixer] || in_[kOwnMixer]) return;
  dropAll();
  started_ = false;
  commons::log(commons::kLogInfo, "%s: PCM input %d sends on its own", kTag, id_);
}

bool PcmMixInput::mixing() const {
  commons::MutexLock lock(&mutex_);
  return in_[kMicrophoneMixer] || in_[kOwnMixer];
}

bool PcmMixInput::refused(Mixer which) const {
  commons::MutexLock lock(&mutex_);
  return refused_[which];
}

// The connection's own mix, sent as one frame a tick of its mixer (the
// mixer's worker).
class PcmMixRoute::OwnMixOutput : public IMixedFrameOutput {
 public:
  OwnMixOutput(std::shared_ptr<IAudioPcmInput> send, std::shared_ptr<const MicrophonePulse> pulse)
      : send_(std::move(send)), pulse_(std::move(pulse)) {}
  void deliverMixedFrame(const int16_t* samples, size_t samples_per_channel,
                         size_t /*bytes_per_sample*/, size_t channels,
                         uint32_t sample_rate) override {
    // While a microphone records, its frames carry the mix and are the
    // stream.
    if (pulse_->sending()) return;
    send_->pushPcm(samples, samples_per_channel, channels, sample_rate);
  }

 private:
  const std::shared_ptr<IAudioPcmInput> send_;
  const std::shared_ptr<const MicrophonePulse> pulse_;
};

PcmMixRoute::PcmMixRoute(std::function<::rtc::scoped_refptr<AudioState>()> state)
    : state_(std::move(state)) {}

PcmMixRoute::~PcmMixRoute() { setOwnMixer(nullptr, nullptr); }

std::shared_ptr<PcmMixInput> PcmMixRoute::makeInput(std::shared_ptr<IAudioPcmInput> direct) {
  std::weak_ptr<PcmMixRoute> weak = weak_from_this();
  auto input = std::make_shared<PcmMixInput>(std::move(direct), pulse_, [weak] {
    if (std::shared_ptr<PcmMixRoute> route = weak.lock()) route->update();
  });
  {
    commons::MutexLock lock(&mutex_);
    inputs_.erase(std::remove_if(inputs_.begin(), inputs_.end(),
                                 [](const std::weak_ptr<PcmMixInput>& w) { return w.expired(); }),
                  inputs_.end());
    inputs_.push_back(input);
  }
  update();
  return input;
}

void PcmMixRoute::update() {
  // Released after the lock: the last owner of an input may be this list,
  // and an input that ends updates the route.
  std::vector<std::shared_ptr<PcmMixInput>> live;
  commons::MutexLock lock(&mutex_);
  for (const std::weak_ptr<PcmMixInput>& weak : inputs_) {
    if (std::shared_ptr<PcmMixInput> input = weak.lock()) live.push_back(std::move(input));
  }
  const ::rtc::scoped_refptr<AudioState> microphone =
      microphones_ > 0 && state_ ? state_() : ::rtc::scoped_refptr<AudioState>();
  const bool own = own_state_ != nullptr && live.size() >= 2;
  // Those that leave go first, so that a refused input finds their places.
  for (const std::shared_ptr<PcmMixInput>& input : live) {
    if (microphone == nullptr) input->leaveMixer(PcmMixInput::kMicrophoneMixer);
    if (!own) input->leaveMixer(PcmMixInput::kOwnMixer);
  }
  for (const std::shared_ptr<PcmMixInput>& input : live) {
    if (microphone != nullptr) input->joinMixer(PcmMixInput::kMicrophoneMixer, microphone);
    if (own) input->joinMixer(PcmMixInput::kOwnMixer, own_state_);
  }
}

void PcmMixRoute::setOwnMixer(const ::rtc::scoped_refptr<AudioState>& state,
                              std::shared_ptr<IAudioPcmInput> send) {
  ITransmitMixer* mixer = state != nullptr ? state->transmitMixer() : nullptr;
  {
    std::vector<std::shared_ptr<PcmMixInput>> live;
    commons::MutexLock lock(&mutex_);
    if (own_state_ != nullptr) {
      for (const std::weak_ptr<PcmMixInput>& weak : inputs_) {
        if (std::shared_ptr<PcmMixInput> input = weak.lock()) live.push_back(std::move(input));
      }
      for (const std::shared_ptr<PcmMixInput>& input : live) {
        input->leaveMixer(PcmMixInput::kOwnMixer);
      }
      // The mixer stops using the output before it goes.
      if (ITransmitMixer* old = own_state_->transmitMixer()) old->setFrameOutput(nullptr);
      own_output_.reset();
      own_state_ = nullptr;
    }
    if (mixer != nullptr && send != nullptr) {
      own_output_ = std::make_unique<OwnMixOutput>(std::move(send), pulse_);
      mixer->setFrameOutput(own_output_.get());
      own_state_ = state;
    }
  }
  update();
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
  {
    commons::MutexLock lock(&mutex_);
    if (++microphones_ != 1) return;
    pulse_->setHeld(true);
  }
  update();
}

void PcmMixRoute::microphoneLeft() {
  {
    commons::MutexLock lock(&mutex_);
    if (microphones_ <= 0 || --microphones_ != 0) return;
    pulse_->setHeld(false);
  }
  update();
}

}  // namespace rtc
}  // namespace qovix
