#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer_impl.h"

#include <algorithm>
#include <cstdint>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

struct SourceFrame {
  AudioMixerImpl::SourceStatus* status;
  AudioFrame* frame;
  bool muted;
  uint32_t energy;
};

// Sum of squares over all channels, in 32-bit arithmetic that wraps: only the
// order of loud and quiet frames matters.
uint32_t FrameEnergy(const AudioFrame& frame) {
  const int16_t* samples = frame.ReadSamples();
  uint32_t energy = 0;
  const size_t n = frame.samples_per_channel_ * frame.num_channels_;
  for (size_t i = 0; i < n; ++i) {
    energy += static_cast<uint32_t>(static_cast<int32_t>(samples[i]) * samples[i]);
  }
  return energy;
}

// Loud, active, unmuted frames first.
bool ShouldMixBefore(const SourceFrame& a, const SourceFrame& b) {
  if (a.muted != b.muted) return b.muted;
  const bool a_active = a.frame->vad_activity_ == AudioFrame::kVadActive;
  const bool b_active = b.frame->vad_activity_ == AudioFrame::kVadActive;
  if (a_active != b_active) return a_active;
  return a.energy > b.energy;
}

void Ramp(float start_gain, float target_gain, AudioFrame* frame) {
  if (start_gain == target_gain || frame->IsMuted()) return;
  const size_t n = frame->samples_per_channel_;
  const size_t channels = frame->num_channels_;
  if (n == 0) return;
  const float step = (target_gain - start_gain) / static_cast<float>(n);
  int16_t* samples = frame->WritableSamples();
  for (size_t i = 0; i < n; ++i) {
    const float gain = start_gain + static_cast<float>(i) * step;
    for (size_t ch = 0; ch < channels; ++ch) {
      samples[i * channels + ch] = static_cast<int16_t>(samples[i * channels + ch] * gain);
    }
  }
}

}  // namespace

rtc::scoped_refptr<AudioMixerImpl> AudioMixerImpl::Create() {
  return Create(std::make_unique<DefaultOutputRateCalculator>(), true);
}

rtc::scoped_refptr<AudioMixerImpl> AudioMixerImpl::Create(
    std::unique_ptr<OutputRateCalculator> output_rate_calculator, bool use_limiter) {
  return rtc::scoped_refptr<AudioMixerImpl>(
      new rtc::RefCountedObject<AudioMixerImpl>(std::move(output_rate_calculator), use_limiter));
}

AudioMixerImpl::AudioMixerImpl(std::unique_ptr<OutputRateCalculator> output_rate_calculator,
                               bool use_limiter)
    : output_rate_calculator_(std::move(output_rate_calculator)), frame_combiner_(use_limiter) {}

AudioMixerImpl::~AudioMixerImpl() = default;

bool AudioMixerImpl::AddSource(Source* source) {
  rtc::ScopedMutexLock lock(&lock_);
  audio_source_list_.push_back(std::make_unique<SourceStatus>(source, false, 0.0f));
  return true;
}

void AudioMixerImpl::RemoveSource(Source* source) {
  rtc::ScopedMutexLock lock(&lock_);
  auto it = std::find_if(audio_source_list_.begin(), audio_source_list_.end(),
                         [source](const std::unique_ptr<SourceStatus>& status) {
                           return status->audio_source == source;
                         });
  if (it != audio_source_list_.end()) audio_source_list_.erase(it);
}

void AudioMixerImpl::Mix(size_t number_of_channels, AudioFrame* audio_frame_for_mixing) {
  rtc::ScopedMutexLock lock(&lock_);
  std::vector<int> preferred_rates;
  preferred_rates.reserve(audio_source_list_.size());
  for (const auto& status : audio_source_list_) {
    preferred_rates.push_back(status->audio_source->PreferredSampleRate());
  }
  output_frequency_ = output_rate_calculator_->CalculateOutputRate(preferred_rates);
  sample_size_ = static_cast<size_t>(output_frequency_ / 100);

  const std::vector<AudioFrame*> mix_list = GetAudioFromSources();
  frame_combiner_.Combine(mix_list, number_of_channels, output_frequency_,
                          audio_source_list_.size(), audio_frame_for_mixing);
}

std::vector<AudioFrame*> AudioMixerImpl::GetAudioFromSources() {
  std::vector<SourceFrame> frames;
  frames.reserve(audio_source_list_.size());
  for (const auto& status : audio_source_list_) {
    AudioFrame* frame = &status->audio_frame;
    const auto info = status->audio_source->GetAudioFrameWithInfo(output_frequency_, frame);
    if (info == Source::AudioFrameInfo::kError) {
      RTC_LOG(LS_WARNING) << "failed to GetAudioFrameWithInfo() from source";
      continue;
    }
    const bool muted = info == Source::AudioFrameInfo::kMuted;
    frames.push_back(SourceFrame{status.get(), frame, muted, muted ? 0u : FrameEnergy(*frame)});
  }
  std::stable_sort(frames.begin(), frames.end(), ShouldMixBefore);

  std::vector<AudioFrame*> mix_list;
  size_t budget = kMaximumAmountOfMixedAudioSources;
  for (SourceFrame& f : frames) {
    if (f.muted || budget == 0) {
      f.status->is_mixed = false;
      continue;
    }
    mix_list.push_back(f.frame);
    --budget;
    f.status->is_mixed = true;
    // A source that just joined fades in from its stored gain.
    Ramp(f.status->gain, 1.0f, f.frame);
    f.status->gain = 1.0f;
  }
  return mix_list;
}

bool AudioMixerImpl::GetAudioSourceMixabilityStatusForTest(Source* source) const {
  rtc::ScopedMutexLock lock(&lock_);
  for (const auto& status : audio_source_list_) {
    if (status->audio_source == source) return status->is_mixed;
  }
  return false;
}

}  // namespace webrtc
