#include "media_engine2/qovix/modules/audio_processing/effect_filter_registry.h"

#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"

namespace webrtc {

void EffectFilterRegistry::EnsureFilter(int id) {
  if (filters_.count(id) > 0) return;
  std::unique_ptr<HowlingControl> filter = HowlingControl::Create(id);
  if (filter) filters_.emplace(id, std::move(filter));
}

int EffectFilterRegistry::Enable(bool enable) {
  rtc::ScopedMutexLock lock(&lock_);
  EnsureFilter(0);
  auto found = filters_.find(0);
  return found != filters_.end() ? found->second->SetEnabled(enable) : 0;
}

bool EffectFilterRegistry::is_enabled() const {
  rtc::ScopedMutexLock lock(&lock_);
  auto found = filters_.find(0);
  return found != filters_.end() && found->second->IsEnabled();
}

int EffectFilterRegistry::FilterStatistics() {
  rtc::ScopedMutexLock lock(&lock_);
  auto found = filters_.find(0);
  return found != filters_.end() ? found->second->Statistics() : 0;
}

int EffectFilterRegistry::ProcessCaptureAudio(AudioBuffer* capture, float voice_probability) {
  rtc::ScopedMutexLock lock(&lock_);
  if (filters_.empty() || capture->ChannelCount() == 0) return 0;
  int16_t* const* bands = capture->MutableBands16(0);
  const size_t band_count = capture->BandCount();
  // Rates without upper bands pass none (never a pointer past the bands).
  int16_t* band1 = band_count > 1 ? bands[1] : nullptr;
  int16_t* band2 = band_count > 2 ? bands[2] : nullptr;
  const int rate = static_cast<int>(capture->FrameCount() * 100);
  for (auto& entry : filters_) {
    if (!entry.second->IsEnabled()) continue;
    const int result = entry.second->Process(bands[0], band1, band2, rate, capture->FramesPerBand(),
                                             voice_probability);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace webrtc
