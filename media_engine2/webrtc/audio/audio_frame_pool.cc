#include "media_engine2/webrtc/audio/audio_frame_pool.h"

#include <utility>

namespace webrtc {

AudioFramePool::AudioFramePool() { spare_.reserve(kMaxSpareFrames); }

AudioFramePool::~AudioFramePool() = default;

std::unique_ptr<AudioFrame> AudioFramePool::Take() {
  {
    rtc::ScopedMutexLock lock(&lock_);
    if (!spare_.empty()) {
      std::unique_ptr<AudioFrame> frame = std::move(spare_.back());
      spare_.pop_back();
      return frame;
    }
  }
  return std::make_unique<AudioFrame>();
}

void AudioFramePool::Give(std::unique_ptr<AudioFrame> frame) {
  if (frame == nullptr) return;
  // Reset outside the lock: a taker gets what a new frame holds.
  frame->ResetToDefaults();
  rtc::ScopedMutexLock lock(&lock_);
  if (spare_.size() < kMaxSpareFrames) spare_.push_back(std::move(frame));
}

size_t AudioFramePool::spare_frames() const {
  rtc::ScopedMutexLock lock(&lock_);
  return spare_.size();
}

}  // namespace webrtc
