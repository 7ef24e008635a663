#include "media_engine2/webrtc/modules/video_coding/utility/frame_dropper.h"

#include <algorithm>

namespace webrtc {
namespace {

constexpr float kDefaultFrameSizeAlpha = 0.9f;
constexpr float kDefaultKeyFrameRatioAlpha = 0.99f;
// One key frame in every 300 frames until frames tell otherwise.
constexpr float kDefaultKeyFrameRatioValue = 1.0f / 300.0f;
constexpr float kDefaultDropRatioAlpha = 0.9f;
constexpr float kDefaultDropRatioValue = 0.96f;
// A bucket this far over its maximum pushes the drop ratio up faster.
constexpr float kAccumulatorFastRaise = 1.3f;
constexpr float kFastDropRatioAlpha = 0.8f;
constexpr float kDefaultTargetBitrateKbps = 300.0f;
constexpr float kDefaultIncomingFrameRate = 30.0f;
constexpr float kLargeDeltaFactor = 3.0f;
constexpr float kAccumulatorCapBufferSizeSecs = 3.0f;

}  // namespace

FrameDropper::FrameDropper()
    : key_frame_ratio_(kDefaultKeyFrameRatioAlpha),
      delta_frame_size_avg_kbits_(kDefaultFrameSizeAlpha),
      drop_ratio_(kDefaultDropRatioAlpha, kDefaultDropRatioValue) {
  Reset();
}

FrameDropper::~FrameDropper() = default;

void FrameDropper::Reset() {
  key_frame_ratio_.Reset(kDefaultKeyFrameRatioAlpha);
  key_frame_ratio_.Apply(1.0f, kDefaultKeyFrameRatioValue);
  delta_frame_size_avg_kbits_.Reset(kDefaultFrameSizeAlpha);
  incoming_frame_rate_ = kDefaultIncomingFrameRate;
  large_frame_accumulation_count_ = 0;
  large_frame_accumulation_chunk_size_ = 0;
  accumulator_ = 0.0f;
  accumulator_max_ = kDefaultTargetBitrateKbps / 2;
  target_bitrate_ = kDefaultTargetBitrateKbps;
  large_frame_accumulation_spread_ = kDefaultIncomingFrameRate / 2;
  drop_next_ = false;
  drop_ratio_.Reset(kDefaultDropRatioAlpha);
  drop_ratio_.Apply(0.0f, 0.0f);
  drop_count_ = 0;
  was_below_max_ = true;
}

void FrameDropper::Enable(bool enable) { enabled_ = enable; }

void FrameDropper::Fill(size_t frame_size_bytes, bool delta_frame) {
  if (!enabled_) return;
  float frame_size_kbits = 8.0f * static_cast<float>(frame_size_bytes) / 1000.0f;
  if (delta_frame) {
    const float avg = delta_frame_size_avg_kbits_.filtered();
    if (avg != rtc::ExpFilter::kValueUndefined && frame_size_kbits > kLargeDeltaFactor * avg &&
        large_frame_accumulation_count_ == 0) {
      large_frame_accumulation_count_ =
          static_cast<int32_t>(large_frame_accumulation_spread_ + 0.5f);
      large_frame_accumulation_chunk_size_ =
          frame_size_kbits / static_cast<float>(large_frame_accumulation_count_);
      frame_size_kbits = 0;
    } else {
      delta_frame_size_avg_kbits_.Apply(1.0f, frame_size_kbits);
    }
    key_frame_ratio_.Apply(1.0f, 0.0f);
  } else {
    key_frame_ratio_.Apply(1.0f, 1.0f);
    if (large_frame_accumulation_count_ == 0) {
      float spread = large_frame_accumulation_spread_;
      const float ratio = key_frame_ratio_.filtered();
      if (ratio > 1e-5f) spread = std::min(spread, 1.0f / ratio);
      large_frame_accumulation_count_ = static_cast<int32_t>(spread + 0.5f);
      // A spread below one frame (a large frame rate of key frames) pours in
      // at once rather than dividing by zero.
      if (large_frame_accumulation_count_ > 0) {
        large_frame_accumulation_chunk_size_ =
            frame_size_kbits / static_cast<float>(large_frame_accumulation_count_);
        frame_size_kbits = 0;
      }
    }
  }
  accumulator_ += frame_size_kbits;
  accumulator_ = std::min(accumulator_, kAccumulatorCapBufferSizeSecs * target_bitrate_);
}

void FrameDropper::Leak(uint32_t input_frame_rate) {
  if (!enabled_ || input_frame_rate == 0 || target_bitrate_ < 0.0f) return;
  const float rate = static_cast<float>(input_frame_rate);
  large_frame_accumulation_spread_ = std::max(0.5f * rate, 5.0f);
  float leak = target_bitrate_ / rate;
  if (large_frame_accumulation_count_ > 0) {
    leak -= large_frame_accumulation_chunk_size_;
    --large_frame_accumulation_count_;
  }
  accumulator_ = std::max(0.0f, accumulator_ - leak);
  UpdateRatio();
}

void FrameDropper::UpdateRatio() {
  if (accumulator_ > kAccumulatorFastRaise * accumulator_max_) {
    drop_ratio_.SetAlpha(kFastDropRatioAlpha);
  } else {
    drop_ratio_.SetAlpha(kDefaultDropRatioAlpha);
  }
  if (accumulator_ > accumulator_max_) {
    if (was_below_max_) drop_next_ = true;
    drop_ratio_.Apply(1.0f, 1.0f);
    drop_ratio_.SetAlpha(kDefaultDropRatioAlpha);
  } else {
    drop_ratio_.Apply(1.0f, 0.0f);
  }
  was_below_max_ = accumulator_ < accumulator_max_;
}

bool FrameDropper::DropFrame() {
  if (!enabled_) return false;
  if (drop_next_) {
    drop_next_ = false;
    drop_count_ = 0;
  }
  const float ratio = drop_ratio_.filtered();
  if (ratio >= 0.5f) {
    // Runs of dropped frames, one encoded frame between runs, and no run
    // longer than the maximum drop duration.
    int32_t limit = static_cast<int32_t>(incoming_frame_rate_ * max_drop_duration_secs_);
    const int32_t max_limit =
        1.0f - ratio < 1e-5f ? 99999 : static_cast<int32_t>(1.0f / (1.0f - ratio) - 1.0f + 0.5f);
    limit = std::min(limit, max_limit);
    if (drop_count_ < 0) drop_count_ = -drop_count_;
    if (drop_count_ < limit) {
      ++drop_count_;
      return true;
    }
    drop_count_ = 0;
    return false;
  }
  if (ratio > 0.0f && ratio < 0.5f) {
    // Single drops with runs of encoded frames between them; the counter
    // runs negative.
    const int32_t limit =
        ratio < 1e-5f ? -99999 : -static_cast<int32_t>(1.0f / ratio - 1.0f + 0.5f);
    if (drop_count_ > 0) drop_count_ = -drop_count_;
    if (drop_count_ > limit) {
      const bool drop = drop_count_ == 0;
      --drop_count_;
      return drop;
    }
    drop_count_ = 0;
    return false;
  }
  drop_count_ = 0;
  return false;
}

void FrameDropper::SetDropRatioForTesting(float ratio) {
  drop_ratio_.Reset(kDefaultDropRatioAlpha);
  drop_ratio_.Apply(1.0f, ratio);
}

void FrameDropper::SetRates(float bitrate_kbps, float incoming_frame_rate) {
  accumulator_max_ = bitrate_kbps / 2;
  if (target_bitrate_ > 0.0f && bitrate_kbps < target_bitrate_ && accumulator_ > accumulator_max_) {
    accumulator_ = bitrate_kbps / target_bitrate_ * accumulator_;
  }
  target_bitrate_ = bitrate_kbps;
  accumulator_ = std::min(accumulator_, kAccumulatorCapBufferSizeSecs * bitrate_kbps);
  incoming_frame_rate_ = incoming_frame_rate;
}

}  // namespace webrtc
