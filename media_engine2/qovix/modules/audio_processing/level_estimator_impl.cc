#include "media_engine2/qovix/modules/audio_processing/level_estimator_impl.h"

#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"

namespace webrtc {

int LevelEstimatorImpl::Enable(bool enable) {
  rtc::ScopedMutexLock lock(&lock_);
  if (enable && !is_enabled()) meter_.Reset();
  enabled_.store(enable, std::memory_order_release);
  return 0;
}

int LevelEstimatorImpl::RMS() {
  rtc::ScopedMutexLock lock(&lock_);
  return is_enabled() ? meter_.Average() : kNotEnabled;
}

void LevelEstimatorImpl::Initialize() {
  rtc::ScopedMutexLock lock(&lock_);
  meter_.Reset();
}

void LevelEstimatorImpl::ProcessStream(AudioBuffer* capture) {
  if (!is_enabled()) return;
  rtc::ScopedMutexLock lock(&lock_);
  const int16_t* const* channels = capture->Channels16();
  for (size_t ch = 0; ch < capture->ChannelCount(); ++ch) {
    meter_.Analyze(channels[ch], capture->FrameCount());
  }
}

}  // namespace webrtc
