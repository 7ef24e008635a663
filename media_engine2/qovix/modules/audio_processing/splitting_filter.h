#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_SPLITTING_FILTER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_SPLITTING_FILTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/three_band_filter_bank.h"
#include "media_engine2/webrtc/common_audio/channel_buffer.h"

namespace webrtc {

// Splits full-band frames into 16 kHz-wide bands and merges them back: two
// bands (32 kHz) with the fixed-point QMF bank on the 16-bit view, three
// bands (48 kHz) with ThreeBandFilterBank on the float view. Per-channel
// filter states persist from frame to frame. Not thread-safe: used under the
// lock of the stream that owns the audio buffer.
class SplittingFilter {
 public:
  // Fatal for a band count other than 2 or 3.
  SplittingFilter(size_t num_channels, size_t num_bands, size_t num_frames);
  ~SplittingFilter();
  SplittingFilter(const SplittingFilter&) = delete;
  SplittingFilter& operator=(const SplittingFilter&) = delete;

  // Full-band `data` into the bands of `bands`, for every channel set up.
  void Analysis(const DualChannelBuffer* data, DualChannelBuffer* bands);
  // The bands back into `data`, for the channels `data` has in use.
  void Synthesis(const DualChannelBuffer* bands, DualChannelBuffer* data);

 private:
  struct TwoBandsStates {
    int32_t analysis_state1[6] = {};
    int32_t analysis_state2[6] = {};
    int32_t synthesis_state1[6] = {};
    int32_t synthesis_state2[6] = {};
  };

  void TwoBandsAnalysis(const DualChannelBuffer* data, DualChannelBuffer* bands);
  void TwoBandsSynthesis(const DualChannelBuffer* bands, DualChannelBuffer* data);
  void ThreeBandsAnalysis(const DualChannelBuffer* data, DualChannelBuffer* bands);
  void ThreeBandsSynthesis(const DualChannelBuffer* bands, DualChannelBuffer* data);

  const size_t num_bands_;
  std::vector<TwoBandsStates> two_bands_states_;
  std::vector<std::unique_ptr<ThreeBandFilterBank>> three_band_filter_banks_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_SPLITTING_FILTER_H_
