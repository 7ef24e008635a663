#include "sek_sdk/src/engine_adapter/engine/engine_mixer.h"

#include <utility>

#include "media_engine2/webrtc/rtc_base/ref_count.h"

namespace qovix {
namespace rtc {

namespace {

// Hands each rate the mixer chose to the transport wrapper, which resamples
// the remote audio to it.
class TransportRateListener : public util::OutputRateListener {
 public:
  explicit TransportRateListener(AudioTransportWrapper* transport) : transport_(transport) {}
  void onOutputRate(int sample_rate_hz) override {
    transport_->setPreferredSampleRate(sample_rate_hz);
  }

 private:
  AudioTransportWrapper* const transport_;
};

}  // namespace

// An SDK mixer source in the media engine's mixer-source shape.
class EngineMixer::SourceFace : public webrtc::AudioMixer::Source {
 public:
  explicit SourceFace(IAudioMixerSource* source) : source_(source) {}
  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) override {
    switch (source_->GetAudioFrameWithInfo(sample_rate_hz, frame)) {
      case IAudioMixerSource::kNormal:
        return AudioFrameInfo::kNormal;
      case IAudioMixerSource::kMuted:
        return AudioFrameInfo::kMuted;
      default:
        return AudioFrameInfo::kError;
    }
  }
  int Ssrc() const override { return source_->Ssrc(); }
  int PreferredSampleRate() const override { return source_->PreferredSampleRate(); }

 private:
  IAudioMixerSource* const source_;
};

std::shared_ptr<EngineMixer> EngineMixer::create(
    const std::string& name, AudioTransportWrapper* rate_sink,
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
  commons::MutexLock lock(&mutex_);
  for (auto& entry : sources_) mixer_->RemoveSource(entry.second.get());
  sources_.clear();
}

bool EngineMixer::addSource(IAudioMixerSource* source) {
  if (source == nullptr) return false;
  commons::MutexLock lock(&mutex_);
  if (sources_.count(source) != 0) return true;
  auto face = std::make_unique<SourceFace>(source);
  if (!mixer_->AddSource(face.get())) return false;
  sources_.emplace(source, std::move(face));
  return true;
}

void EngineMixer::removeSource(IAudioMixerSource* source) {
  commons::MutexLock lock(&mutex_);
  auto it = sources_.find(source);
  if (it == sources_.end()) return;
  // The media engine's mixer takes its lock, so no mix is inside the face
  // once this returns.
  mixer_->RemoveSource(it->second.get());
  sources_.erase(it);
}

void EngineMixer::mix(size_t channels, webrtc::AudioFrame* frame) {
  if (frame == nullptr) return;
  mixer_->Mix(channels, frame);
}

size_t EngineMixer::sourceCount() const {
  commons::MutexLock lock(&mutex_);
  return sources_.size();
}

}  // namespace rtc
}  // namespace qovix
