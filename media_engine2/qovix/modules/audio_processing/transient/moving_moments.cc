#include "media_engine2/qovix/modules/audio_processing/transient/moving_moments.h"

namespace webrtc {

MovingMoments::MovingMoments(size_t length) : length_(length), window_(length, 0.0f) {}

void MovingMoments::CalculateMoments(const float* in, size_t in_length, float* first,
                                     float* second) {
  if (length_ == 0) return;
  const float n = static_cast<float>(length_);
  for (size_t i = 0; i < in_length; ++i) {
    const float old = window_[oldest_];
    window_[oldest_] = in[i];
    oldest_ = (oldest_ + 1) % length_;
    sum_ += in[i] - old;
    sum_of_squares_ += in[i] * in[i] - old * old;
    first[i] = sum_ / n;
    // Rounding can leave the running square sum at or just below zero.
    second[i] = sum_of_squares_ > 0.0f ? sum_of_squares_ / n : 0.0f;
  }
}

}  // namespace webrtc
