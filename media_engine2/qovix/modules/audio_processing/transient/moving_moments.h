#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TRANSIENT_MOVING_MOMENTS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TRANSIENT_MOVING_MOMENTS_H_

#include <cstddef>
#include <vector>

namespace webrtc {

// First and second moments (mean and mean square) over a sliding window of
// the last `length` inputs; the window starts full of zeros. Used by one
// thread at a time.
class MovingMoments {
 public:
  explicit MovingMoments(size_t length);

  // One moment pair per input, each over the window ending at that input.
  void CalculateMoments(const float* in, size_t in_length, float* first, float* second);

 private:
  size_t length_;
  // A ring of the window's values: `oldest_` is the next to leave.
  std::vector<float> window_;
  size_t oldest_ = 0;
  float sum_ = 0.0f;
  float sum_of_squares_ = 0.0f;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TRANSIENT_MOVING_MOMENTS_H_
