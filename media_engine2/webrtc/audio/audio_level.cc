#include "media_engine2/webrtc/audio/audio_level.h"

#include <algorithm>
#include <cstdlib>

namespace webrtc {

namespace {
constexpr int16_t kUpdateFrequency = 10;
}  // namespace

AudioLevel::AudioLevel() = default;
AudioLevel::~AudioLevel() = default;

int AudioLevel::Level() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return current_level_;
}

double AudioLevel::TotalEnergy() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return total_energy_;
}

double AudioLevel::TotalDuration() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return total_duration_;
}

void AudioLevel::Clear() {
  rtc::ScopedMutexLock lock(&mutex_);
  abs_max_ = 0;
  count_ = 0;
  current_level_ = 0;
}

void AudioLevel::ComputeLevel(const AudioFrame& audio_frame, double duration) {
  int peak = 0;
  if (!audio_frame.IsMuted()) {
    const int16_t* samples = audio_frame.ReadSamples();
    const size_t count = std::min(audio_frame.samples_per_channel_ * audio_frame.num_channels_,
                                  AudioFrame::kMaxDataSizeSamples);
    for (size_t i = 0; i < count; ++i)
      peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    peak = std::min(peak, 32767);  // |-32768| is reported as full scale
  }

  rtc::ScopedMutexLock lock(&mutex_);
  abs_max_ = std::max(abs_max_, static_cast<int16_t>(peak));
  if (count_ == kUpdateFrequency) {
    current_level_ = abs_max_;
    count_ = 0;
    abs_max_ >>= 2;
  } else {
    ++count_;
  }
  const double level = current_level_ / 32767.0;
  total_energy_ += level * level * duration;
  total_duration_ += duration;
}

}  // namespace webrtc
