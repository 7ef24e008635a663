#include "media_engine2/qovix/modules/audio_processing/music_detection_impl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/qovix/modules/audio_processing/music/tonality_analysis.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"

namespace webrtc {
namespace {

class TonalityCore : public MusicDetectorCore {
 public:
  int Init(int sample_rate_hz) override {
    if (sample_rate_hz != 16000 && sample_rate_hz != 32000 && sample_rate_hz != 48000) return -1;
    if (initialized_ && sample_rate_hz == rate_) return 0;
    if (resampler_.InitializeIfNeeded(sample_rate_hz, TonalityAnalysis::kSampleRateHz, 1) != 0) {
      return -1;
    }
    rate_ = sample_rate_hz;
    rest_.clear();
    analysis_.reset();
    initialized_ = true;
    return 0;
  }
  int Process(const int16_t* samples, size_t count, float* music_probability,
              float* activity_probability) override {
    if (!initialized_) return -1;
    if (rate_ == TonalityAnalysis::kSampleRateHz) {
      analysis_.analyze(samples, count);
    } else {
      const size_t piece = static_cast<size_t>(rate_ / 100);
      rest_.insert(rest_.end(), samples, samples + count);
      size_t used = 0;
      int16_t low[TonalityAnalysis::kSampleRateHz / 100];
      for (; used + piece <= rest_.size(); used += piece) {
        const int written = resampler_.Resample(rest_.data() + used, piece, low, sizeof(low) / 2);
        if (written > 0) analysis_.analyze(low, static_cast<size_t>(written));
      }
      rest_.erase(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(used));
    }
    const TonalityInfo& info = analysis_.info();
    *music_probability = info.valid ? info.musicProbability : 0.0f;
    *activity_probability = info.valid ? info.activityProbability : 0.0f;
    return 0;
  }

 private:
  bool initialized_ = false;
  int rate_ = 0;
  TonalityAnalysis analysis_;
  PushResampler<int16_t> resampler_;
  std::vector<int16_t> rest_;
};

}  // namespace

std::unique_ptr<MusicDetectorCore> createMusicDetectorCore() {
  return std::unique_ptr<MusicDetectorCore>(new TonalityCore());
}

MusicDetectionImpl::MusicDetectionImpl() : MusicDetectionImpl(createMusicDetectorCore) {}

MusicDetectionImpl::MusicDetectionImpl(MusicDetectorCoreFactory factory)
    : factory_(std::move(factory)) {}

MusicDetectionImpl::~MusicDetectionImpl() = default;

int MusicDetectionImpl::Enable(bool enable) {
  rtc::ScopedMutexLock lock(&lock_);
  if (enabled_ != enable) {
    enabled_ = enable;
    InitializeLocked(sample_rate_hz_);
  }
  return AudioProcessing::kNoError;
}

bool MusicDetectionImpl::is_enabled() const {
  rtc::ScopedMutexLock lock(&lock_);
  return enabled_;
}

float MusicDetectionImpl::MusicProbability() const {
  rtc::ScopedMutexLock lock(&lock_);
  return music_probability_;
}

size_t MusicDetectionImpl::bufferedSamples() const {
  rtc::ScopedMutexLock lock(&lock_);
  return buffered_;
}

void MusicDetectionImpl::SetMusicProbabilityForTest(float probability) {
  rtc::ScopedMutexLock lock(&lock_);
  music_probability_ = probability;
}

int MusicDetectionImpl::Initialize(int sample_rate_hz) {
  rtc::ScopedMutexLock lock(&lock_);
  return InitializeLocked(sample_rate_hz);
}

int MusicDetectionImpl::InitializeLocked(int sample_rate_hz) {
  sample_rate_hz_ = sample_rate_hz;
  core_.reset();
  if (!enabled_) return AudioProcessing::kNoError;
  core_ = factory_ ? factory_() : nullptr;
  if (core_ == nullptr) return AudioProcessing::kUnspecifiedError;
  // The core analyses the 16 kHz low band whatever the processing rate.
  core_->Init(16000);
  return AudioProcessing::kNoError;
}

void MusicDetectionImpl::Append(const int16_t* samples, size_t count) {
  if (count >= kBufferSize) {
    std::memcpy(buffer_.data(), samples + count - kBufferSize, kBufferSize * sizeof(int16_t));
    buffered_ = kBufferSize;
    return;
  }
  // Samples a missing or failing core left behind make room for new ones,
  // oldest first.
  if (buffered_ + count > kBufferSize) {
    const size_t drop = buffered_ + count - kBufferSize;
    std::memmove(buffer_.data(), buffer_.data() + drop, (buffered_ - drop) * sizeof(int16_t));
    buffered_ -= drop;
  }
  std::memcpy(buffer_.data() + buffered_, samples, count * sizeof(int16_t));
  buffered_ += count;
}

int MusicDetectionImpl::ProcessCaptureAudio(AudioBuffer* capture) {
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_ || capture == nullptr || capture->ChannelCount() == 0) {
    return AudioProcessing::kNoError;
  }
  Append(capture->Bands16(0)[0], capture->FramesPerBand());
  if (buffered_ < kBlockSize) return AudioProcessing::kNoError;

  const size_t n = buffered_ / kBlockSize * kBlockSize;
  float music = 0.0f;
  float activity = 0.0f;
  if (core_ == nullptr || core_->Process(buffer_.data(), n, &music, &activity) != 0) {
    return AudioProcessing::kUnspecifiedError;
  }
  const float d = std::min(1.0f, std::max(0.0f, music)) * std::min(1.0f, std::max(0.0f, activity));
  float& p = music_probability_;
  // Falls fast, rises slowly, except for clear music, which rises faster
  // the clearer it is.
  if (d <= p) {
    p = 0.985f * p + (1.0f - 0.985f) * d;
  } else if (d <= 0.9f) {
    p = 0.995f * p + (1.0f - 0.995f) * d;
  } else {
    const float w = 2.795f - 2.0f * d;
    p = w * p + (1.0f - w) * d;
  }
  p = std::min(p, 1.0f);

  const size_t rest = buffered_ - n;
  std::memmove(buffer_.data(), buffer_.data() + n, rest * sizeof(int16_t));
  buffered_ = rest;
  return AudioProcessing::kNoError;
}

}  // namespace webrtc
