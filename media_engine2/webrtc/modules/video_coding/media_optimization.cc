#include "media_engine2/webrtc/modules/video_coding/media_optimization.h"

#include <limits>

#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

MediaOptimization::MediaOptimization(Clock* clock)
    : clock_(clock), frame_dropper_(std::make_unique<FrameDropper>()) {
  Reset();
}

MediaOptimization::~MediaOptimization() = default;

void MediaOptimization::Reset() {
  rtc::ScopedMutexLock lock(&mutex_);
  for (int64_t& t : incoming_frame_times_) t = -1;
  incoming_frame_rate_ = 0;
  frame_dropper_->Reset();
  frame_dropper_->SetRates(0, 0);
  max_bit_rate_ = 0;
  user_frame_rate_ = 0;
}

void MediaOptimization::SetEncodingData(int32_t max_bit_rate_bps, uint32_t target_bitrate_bps,
                                        uint32_t max_frame_rate) {
  rtc::ScopedMutexLock lock(&mutex_);
  max_bit_rate_ = max_bit_rate_bps;
  user_frame_rate_ = static_cast<float>(max_frame_rate);
  frame_dropper_->Reset();
  frame_dropper_->SetRates(static_cast<float>(target_bitrate_bps) / 1000.0f, user_frame_rate_);
}

uint32_t MediaOptimization::SetTargetRates(uint32_t target_bitrate_bps) {
  rtc::ScopedMutexLock lock(&mutex_);
  uint32_t target = target_bitrate_bps;
  if (max_bit_rate_ > 0 && target > static_cast<uint32_t>(max_bit_rate_)) {
    target = static_cast<uint32_t>(max_bit_rate_);
  }
  const float frame_rate = incoming_frame_rate_ == 0 ? user_frame_rate_ : incoming_frame_rate_;
  frame_dropper_->SetRates(static_cast<float>(target) / 1000.0f, frame_rate);
  return target;
}

void MediaOptimization::EnableFrameDropper(bool enable) {
  rtc::ScopedMutexLock lock(&mutex_);
  frame_dropper_->Enable(enable);
}

bool MediaOptimization::DropFrame() {
  rtc::ScopedMutexLock lock(&mutex_);
  UpdateIncomingFrameRate();
  frame_dropper_->Leak(InputFrameRateInternal());
  return frame_dropper_->DropFrame();
}

uint32_t MediaOptimization::InputFrameRate() {
  rtc::ScopedMutexLock lock(&mutex_);
  return InputFrameRateInternal();
}

uint32_t MediaOptimization::InputFrameRateInternal() {
  ProcessIncomingFrameRate(clock_->TimeInMilliseconds());
  const double rate = static_cast<double>(incoming_frame_rate_) + 0.5;
  if (rate >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    return std::numeric_limits<uint32_t>::max();
  }
  return rate <= 0 ? 0u : static_cast<uint32_t>(rate);
}

void MediaOptimization::UpdateWithEncodedData(size_t encoded_length, FrameType frame_type) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (encoded_length == 0) return;
  frame_dropper_->Fill(encoded_length, frame_type != kVideoFrameKey);
}

void MediaOptimization::UpdateIncomingFrameRate() {
  for (int i = kFrameCountHistorySize - 1; i > 0; --i) {
    incoming_frame_times_[i] = incoming_frame_times_[i - 1];
  }
  incoming_frame_times_[0] = clock_->TimeInMilliseconds();
  ProcessIncomingFrameRate(incoming_frame_times_[0]);
}

void MediaOptimization::ProcessIncomingFrameRate(int64_t now_ms) {
  int num = 0;
  for (int i = 1; i < kFrameCountHistorySize - 1; ++i) {
    if (incoming_frame_times_[i] <= 0 ||
        now_ms - incoming_frame_times_[i] > kFrameHistoryWindowMs) {
      break;
    }
    ++num;
  }
  if (num > 0) {
    incoming_frame_rate_ = 0;
    const int64_t diff = incoming_frame_times_[0] - incoming_frame_times_[num];
    if (diff > 0)
      incoming_frame_rate_ = static_cast<float>(num) * 1000.0f / static_cast<float>(diff);
  }
}

}  // namespace webrtc
