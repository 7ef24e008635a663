#include "media_engine2/qovix/modules/audio_processing/aec/aec_kernels.h"

#include <cstring>

namespace webrtc {

void biquadCascade64(float block[kBiquadBlockLength], EchoBiquadSection sections[3]) {
  float out[kBiquadBlockLength];
  for (int s = 0; s < 3; ++s) {
    EchoBiquadSection& q = sections[s];
    // b1 is 0 and b2 is -b0 in the first section; b2 is b0 in the others.
    float x2 = q.x2;
    float x1 = q.x1;
    float y2 = q.y2;
    float y1 = q.y1;
    for (int n = 0; n < kBiquadBlockLength; ++n) {
      const float x = block[n];
      const float y = s == 0 ? q.b0 * (x - x2) - q.a1 * y1 - q.a2 * y2
                             : q.b1 * x1 + q.b0 * (x + x2) - q.a1 * y1 - q.a2 * y2;
      out[n] = y;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
    }
    q.x2 = x2;
    q.x1 = x1;
    q.y2 = y2;
    q.y1 = y1;
    std::memcpy(block, out, sizeof(out));
  }
}

void BlockMean::add(float value) {
  sum_ += value;
  ++count_;
  if (count_ == block_length_) {
    latest_mean_ = sum_ / static_cast<float>(block_length_);
    count_ = 0;
    sum_ = 0.f;
  }
}

}  // namespace webrtc
