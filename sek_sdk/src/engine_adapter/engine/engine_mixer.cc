#include "sek_sdk/src/engine_adapter/engine/engine_mixer.h"

#include <utility>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

// Hands each rate the mixer chose to the transport wrapper, which resamples
// the remote audio to it.
class TransportRateListener : public util::OutputRateListener {
 public:
  explicit TransportRateListener(std::weak_ptr<AudioTransportWrapper> transport)
      : transport_(std::move(transport)) {}
  void onOutputRate(int sample_rate_hz) override {
    if (std::shared_ptr<AudioTransportWrapper> transport = transport_.lock()) {
      transport->setPreferredSampleRate(sample_rate_hz);
    }
  }

 private:
  const std::weak_ptr<AudioTransportWrapper> transport_;
};

}  // namespace

webrtc::AudioMixer::Source::AudioFrameInfo EngineSourceFace::GetAudioFrameWithInfo(
    int sample_rate_hz, webrtc::AudioFrame* frame) {
  switch (source_->GetAudioFrameWithInfo(sample_rate_hz, frame)) {
    case IAudioMixerSource::kNormal:
      return AudioFrameInfo::kNormal;
    case IAudioMixerSource::kMuted:
      return AudioFrameInfo::kMuted;
    default:
      return AudioFrameInfo::kError;
  }
}

std::shared_ptr<EngineMixer> EngineMixer::create(
    const std::string& name, const std::shared_ptr<AudioTransportWrapper>& rate_sink,
    ::rtc::scoped_refptr<util::ResampleStatistic> statistic) {
  ::rtc::scoped_refptr<util::OutputRateListener> listener;
  if (rate_sink != nullptr) {
    listener = ::rtc::scoped_refptr<util::OutputRateListener>(
        new ::rtc::RefCountedObject<TransportRateListener>(rate_sink));
  }
  auto calculator = std::make_unique<util::StatisticRateCalculator>(
      name, nullptr, std::move(listener), std::move(statistic));
  ::rtc::scoped_refptr<webrtc::AudioMixerImpl> mixer =
      webrtc::AudioMixerImpl::Create(std::move(calculator), true);
  return std::shared_ptr<EngineMixer>(new EngineMixer(name, std::move(mixer)));
}

EngineMixer::EngineMixer(std::string name, ::rtc::scoped_refptr<webrtc::AudioMixerImpl> mixer)
    : name_(std::move(name)), mixer_(std::move(mixer)) {}

EngineMixer::~EngineMixer() {
  faces_.removeAll([this](EngineSourceFace* face) { mixer_->RemoveSource(face); });
}

bool EngineMixer::addSource(IAudioMixerSource* source) {
  return faces_.add(source, [this](EngineSourceFace* face) { return mixer_->AddSource(face); });
}

void EngineMixer::removeSource(IAudioMixerSource* source) {
  // The media engine's mixer takes its lock, so no mix is inside the face
  // once this returns.
  faces_.remove(source, [this](EngineSourceFace* face) { mixer_->RemoveSource(face); });
}

void EngineMixer::mix(size_t channels, webrtc::AudioFrame* frame) {
  if (frame == nullptr) return;
  mixer_->Mix(channels, frame);
}

size_t EngineMixer::sourceCount() const { return faces_.size(); }

namespace {
constexpr char kCaptureMixerTag[] = "[ACMW]";
// What a mixer source answers for a frame it cannot give.
constexpr int kSourceError = 2;
}  // namespace

AudioCaptureMixerWrapper::AudioCaptureMixerWrapper(std::shared_ptr<IPlaybackMixer> mixer)
    : mixer_(std::move(mixer)) {}

AudioCaptureMixerWrapper::~AudioCaptureMixerWrapper() {
  // The mixer it plays into may mix on (an audio state outlives the
  // pipeline): it lets go of this source first.
  if (std::shared_ptr<IPlaybackMixer> mixer = played_into_.lock()) mixer->removeSource(this);
}

bool AudioCaptureMixerWrapper::playInto(const std::shared_ptr<IPlaybackMixer>& mixer) {
  if (mixer == nullptr || !mixer->addSource(this)) return false;
  played_into_ = mixer;
  return true;
}

bool AudioCaptureMixerWrapper::addSource(IAudioMixerSource* source) {
  const bool added = mixer_->addSource(source);
  commons::log(commons::kLogInfo, "%s: Add audio source %p, result %d, number of sources %d",
               kCaptureMixerTag, static_cast<void*>(source), added ? 1 : 0, sources_.load());
  if (added) ++sources_;
  return added;
}

void AudioCaptureMixerWrapper::removeSource(IAudioMixerSource* source) {
  commons::log(commons::kLogInfo, "%s: Remove audio source %p, number of sources %d",
               kCaptureMixerTag, static_cast<void*>(source), sources_.load());
  mixer_->removeSource(source);
  if (sources_.load() > 0) --sources_;
}

void AudioCaptureMixerWrapper::mix(size_t channels, webrtc::AudioFrame* frame) {
  if (frame != nullptr) mixer_->mix(channels, frame);
}

void AudioCaptureMixerWrapper::setOutputChannels(uint32_t channels) {
  if (channels != 1 && channels != 2) {
    commons::log(commons::kLogWarning, "%s: Set invalid output channels %u", kCaptureMixerTag,
                 channels);
    return;
  }
  channels_.store(channels);
}

std::unique_ptr<webrtc::AudioFrame> AudioCaptureMixerWrapper::pullFrame() {
  auto frame = std::make_unique<webrtc::AudioFrame>();
  mixer_->mix(channels_.load(), frame.get());
  return frame;
}

int AudioCaptureMixerWrapper::GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) {
  if (frame == nullptr || sample_rate_hz <= 0) return kMuted;
  const size_t channels = channels_.load();
  const auto per_channel = static_cast<size_t>(sample_rate_hz / 100);
  if (sources_.load() == 0 || per_channel * channels > webrtc::AudioFrame::kMaxDataSizeSamples) {
    frame->Fill(0, nullptr, per_channel, sample_rate_hz, webrtc::AudioFrame::kNormalSpeech,
                webrtc::AudioFrame::kVadUnknown, channels);
    return kMuted;
  }
  mixer_->mix(channels, &mixed_);
  preferred_rate_.store(mixed_.sample_rate_hz_ > 0 ? mixed_.sample_rate_hz_ : 48000);
  if (mixed_.IsMuted() || mixed_.num_channels_ != channels) {
    frame->Fill(0, nullptr, per_channel, sample_rate_hz, webrtc::AudioFrame::kNormalSpeech,
                webrtc::AudioFrame::kVadUnknown, channels);
    return kMuted;
  }
  frame->AssignFrom(mixed_);
  if (mixed_.sample_rate_hz_ == sample_rate_hz) return kNormal;
  // The receive mixer asks for its own rate; the local sources mix at theirs.
  if (resampler_.InitializeIfNeeded(mixed_.sample_rate_hz_, sample_rate_hz, channels) != 0) {
    return kSourceError;
  }
  const int written =
      resampler_.Resample(mixed_.ReadSamples(), mixed_.samples_per_channel_ * channels,
                          frame->WritableSamples(), per_channel * channels);
  if (written < 0) return kSourceError;
  frame->samples_per_channel_ = per_channel;
  frame->sample_rate_hz_ = sample_rate_hz;
  return kNormal;
}

}  // namespace rtc
}  // namespace qovix
