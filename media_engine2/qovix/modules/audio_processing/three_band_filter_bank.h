#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_THREE_BAND_FILTER_BANK_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_THREE_BAND_FILTER_BANK_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/common_audio/sparse_fir_filter.h"

namespace webrtc {

// Splits a 48 kHz frame into three 16 kHz-wide bands (0-8, 8-16, 16-24 kHz)
// and merges them back: a 48-tap low-pass prototype in twelve polyphase
// sparse filters, cosine-modulated per band. Filter histories persist from
// frame to frame. Not thread-safe: used under the lock of the stream that
// owns its audio buffer. No allocation after construction.
class ThreeBandFilterBank {
 public:
  static constexpr size_t kNumBands = 3;

  // `length` full-band samples per frame; it must be a multiple of 3.
  explicit ThreeBandFilterBank(size_t length);
  ~ThreeBandFilterBank();
  ThreeBandFilterBank(const ThreeBandFilterBank&) = delete;
  ThreeBandFilterBank& operator=(const ThreeBandFilterBank&) = delete;

  // `length` input samples into three bands of length / 3 samples.
  void Analysis(const float* in, size_t length, float* const* out);
  // Three bands of `split_length` samples into 3 * split_length samples.
  void Synthesis(const float* const* in, size_t split_length, float* out);

 private:
  static constexpr size_t kNumFilters = 12;

  std::vector<float> in_buffer_;
  std::vector<float> out_buffer_;
  std::vector<std::unique_ptr<SparseFirFilter>> analysis_filters_;
  std::vector<std::unique_ptr<SparseFirFilter>> synthesis_filters_;
  float modulation_[kNumFilters][kNumBands];
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_THREE_BAND_FILTER_BANK_H_
