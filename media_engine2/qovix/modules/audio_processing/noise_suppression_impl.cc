#include "media_engine2/qovix/modules/audio_processing/noise_suppression_impl.h"

#include <algorithm>

#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/qovix/modules/audio_processing/ns/ns_core.h"

namespace webrtc {
namespace {

// The scenario levels the module accepts (0 to 5) as the core's.
constexpr int kScenarioTable[6] = {0, 1, 2, 3, 3, 0};

}  // namespace

void NoiseSuppressionImpl::SuppressorDeleter::operator()(NsCoreState* state) const {
  nsCoreFree(state);
}

NoiseSuppressionImpl::NoiseSuppressionImpl() : noise_estimate_(nsCoreNoiseEstimateLength(), 0.0f) {}

NoiseSuppressionImpl::~NoiseSuppressionImpl() = default;

int NoiseSuppressionImpl::Enable(bool enable) {
  rtc::ScopedMutexLock lock(&lock_);
  if (enabled_ != enable) {
    enabled_ = enable;
    InitializeLocked(channels_, sample_rate_hz_);
  }
  return AudioProcessing::kNoError;
}

bool NoiseSuppressionImpl::is_enabled() const {
  rtc::ScopedMutexLock lock(&lock_);
  return enabled_;
}

int NoiseSuppressionImpl::set_level(int level) {
  rtc::ScopedMutexLock lock(&lock_);
  level_ = level;
  ApplyLevelLocked();
  return AudioProcessing::kNoError;
}

NoiseSuppression::Level NoiseSuppressionImpl::level() const {
  rtc::ScopedMutexLock lock(&lock_);
  return static_cast<Level>(level_);
}

int NoiseSuppressionImpl::set_scenario_level(int level) {
  if (level > 5) return AudioProcessing::kBadParameterError;
  // Below 0 has no scenario either.
  if (level < 0) return AudioProcessing::kBadParameterError;
  rtc::ScopedMutexLock lock(&lock_);
  scenario_level_ = level;
  ApplyScenarioLocked();
  return AudioProcessing::kNoError;
}

int NoiseSuppressionImpl::scenario_level() const {
  rtc::ScopedMutexLock lock(&lock_);
  return scenario_level_;
}

float NoiseSuppressionImpl::speech_probability() const {
  rtc::ScopedMutexLock lock(&lock_);
  if (suppressors_.empty()) return 0.0f;
  float sum = 0.0f;
  for (const Suppressor& s : suppressors_) sum += nsCoreSpeechProbability(s.get());
  return sum / static_cast<float>(suppressors_.size());
}

const std::vector<float>& NoiseSuppressionImpl::NoiseEstimate() const {
  rtc::ScopedMutexLock lock(&lock_);
  std::fill(noise_estimate_.begin(), noise_estimate_.end(), 0.0f);
  if (suppressors_.empty()) return noise_estimate_;
  const float share = 1.0f / static_cast<float>(suppressors_.size());
  for (const Suppressor& s : suppressors_) {
    const float* noise = nsCoreNoiseEstimate(s.get());
    if (noise == nullptr) continue;
    for (size_t k = 0; k < noise_estimate_.size(); ++k) noise_estimate_[k] += share * noise[k];
  }
  return noise_estimate_;
}

const NsCoreState* NoiseSuppressionImpl::SuppressorForTest(size_t channel) const {
  rtc::ScopedMutexLock lock(&lock_);
  return channel < suppressors_.size() ? suppressors_[channel].get() : nullptr;
}

void NoiseSuppressionImpl::Initialize(size_t num_channels, int sample_rate_hz) {
  rtc::ScopedMutexLock lock(&lock_);
  InitializeLocked(num_channels, sample_rate_hz);
}

void NoiseSuppressionImpl::InitializeLocked(size_t num_channels, int sample_rate_hz) {
  channels_ = num_channels;
  sample_rate_hz_ = sample_rate_hz;
  std::vector<Suppressor> fresh;
  if (enabled_ && sample_rate_hz > 0) {
    for (size_t ch = 0; ch < num_channels; ++ch) {
      Suppressor s(nsCoreCreate());
      // A rate the core does not take, or no memory, leaves the channel
      // (and those after it) unsuppressed rather than stopping the call.
      if (s == nullptr || nsCoreInit(s.get(), static_cast<uint32_t>(sample_rate_hz)) != 0) break;
      fresh.push_back(std::move(s));
    }
  }
  suppressors_.swap(fresh);
  ApplyLevelLocked();
  ApplyScenarioLocked();
}

void NoiseSuppressionImpl::ApplyLevelLocked() {
  const int policy = level_ >= kAutomatic && level_ <= kVeryHigh ? level_ : 1;
  for (Suppressor& s : suppressors_) nsCoreSetPolicy(s.get(), policy);
}

void NoiseSuppressionImpl::ApplyScenarioLocked() {
  for (Suppressor& s : suppressors_)
    nsCoreSetScenarioLevel(s.get(), kScenarioTable[scenario_level_]);
}

void NoiseSuppressionImpl::SetMusicProbability(float probability) {
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_) return;
  for (Suppressor& s : suppressors_) nsCoreSetMusicValue(s.get(), &probability);
}

void NoiseSuppressionImpl::AnalyzeCaptureAudio(AudioBuffer* capture) {
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_ || capture == nullptr) return;
  const size_t channels = std::min(suppressors_.size(), capture->ChannelCount());
  for (size_t ch = 0; ch < channels; ++ch) {
    if (capture->FramesPerBand() != suppressors_[ch]->block_length) return;
    nsCoreAnalyze(suppressors_[ch].get(), capture->BandsFloat(ch)[0]);
  }
}

void NoiseSuppressionImpl::ProcessCaptureAudio(AudioBuffer* capture) {
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_ || capture == nullptr) return;
  const size_t channels = std::min(suppressors_.size(), capture->ChannelCount());
  for (size_t ch = 0; ch < channels; ++ch) {
    if (capture->FramesPerBand() != suppressors_[ch]->block_length) return;
    float* const* bands = capture->MutableBandsFloat(ch);
    nsCoreProcess(suppressors_[ch].get(), bands, capture->BandCount(), bands);
  }
}

}  // namespace webrtc
