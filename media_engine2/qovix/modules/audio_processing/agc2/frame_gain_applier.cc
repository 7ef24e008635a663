#include "media_engine2/qovix/modules/audio_processing/agc2/frame_gain_applier.h"

#include <algorithm>

namespace webrtc {
namespace {

// Within 2^-15 of unity the multiplication is skipped.
constexpr float kUnityLow = 0.99996948f;
constexpr float kUnityHigh = 1.0000305f;

}  // namespace

FrameGainApplier::FrameGainApplier(bool clip_to_16_bit, float initial_factor)
    : clip_to_16_bit_(clip_to_16_bit),
      previous_factor_(initial_factor),
      target_factor_(initial_factor) {}

void FrameGainApplier::apply(const FloatFrameView& frame) {
  const size_t n = frame.samples_per_channel;
  if (frame.channels == nullptr || n == 0) return;
  if (static_cast<int>(n) != frame_length_) {
    frame_length_ = static_cast<int>(n);
    inverse_frame_length_ = 1.0f / static_cast<float>(n);
  }
  if (previous_factor_ != target_factor_) {
    const float step = (target_factor_ - previous_factor_) * inverse_frame_length_;
    float gain = previous_factor_;
    for (size_t i = 0; i < n; ++i) {
      for (size_t ch = 0; ch < frame.num_channels; ++ch) frame.channels[ch][i] *= gain;
      gain += step;
    }
  } else if (target_factor_ < kUnityLow || target_factor_ > kUnityHigh) {
    for (size_t ch = 0; ch < frame.num_channels; ++ch) {
      float* x = frame.channels[ch];
      for (size_t i = 0; i < n; ++i) x[i] *= target_factor_;
    }
  }
  previous_factor_ = target_factor_;
  if (clip_to_16_bit_) {
    for (size_t ch = 0; ch < frame.num_channels; ++ch) {
      float* x = frame.channels[ch];
      for (size_t i = 0; i < n; ++i) x[i] = std::min(32767.0f, std::max(-32768.0f, x[i]));
    }
  }
}

}  // namespace webrtc
