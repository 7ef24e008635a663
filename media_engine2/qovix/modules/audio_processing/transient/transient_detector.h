#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TRANSIENT_TRANSIENT_DETECTOR_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TRANSIENT_TRANSIENT_DETECTOR_H_

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/transient/moving_moments.h"
#include "media_engine2/qovix/modules/audio_processing/transient/wavelet_packet_tree.h"

namespace webrtc {

// The 16-tap decomposition filters of the Daubechies wavelet with eight
// vanishing moments.
constexpr size_t kDaubechies8Length = 16;
extern const float kDaubechies8LowPass[kDaubechies8Length];
extern const float kDaubechies8HighPass[kDaubechies8Length];

// How impulsive each 10 ms chunk is, in [0, 1]: a three-level wavelet packet
// decomposition whose eight leaves are compared with their moving moments
// over the last 30 ms.
// Thread: one at a time.
class TransientDetector {
 public:
  static constexpr int kLeaves = 8;

  // `sample_rate_hz` is one of 8000, 16000, 32000, 48000 (the suppressor
  // checks it).
  explicit TransientDetector(int sample_rate_hz);

  // The detection value of `data` (samples_per_chunk() samples), weighted by
  // the energy of the optional reference; -1 when the data is refused.
  float Detect(const float* data, size_t data_length, const float* reference_data,
               size_t reference_length);

  bool using_reference() const { return using_reference_; }
  size_t samples_per_chunk() const { return samples_per_chunk_; }

 private:
  float ReferenceDetectionValue(const float* data, size_t length);

  size_t samples_per_chunk_;
  std::unique_ptr<WaveletPacketTree> tree_;
  std::vector<std::unique_ptr<MovingMoments>> moments_;
  std::vector<float> first_moments_;
  std::vector<float> second_moments_;
  std::array<float, kLeaves> last_first_moment_{};
  std::array<float, kLeaves> last_second_moment_{};
  std::deque<float> previous_results_;
  int chunks_at_startup_left_to_delete_ = 3;
  float reference_energy_ = 1.0f;
  bool using_reference_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TRANSIENT_TRANSIENT_DETECTOR_H_
