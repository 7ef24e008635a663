#include "sek_sdk/src/main/core/audio/audio_frame_combiner.h"

#include <algorithm>
#include <cstdint>

namespace qovix {
namespace rtc {

void SaturatingFrameCombiner::combine(const webrtc::AudioFrame* const* frames, size_t count,
                                      size_t channels, int sample_rate_hz,
                                      webrtc::AudioFrame* out) {
  const size_t per_channel = sample_rate_hz > 0 ? static_cast<size_t>(sample_rate_hz) / 100 : 0;
  out->ResetToDefaults();
  out->sample_rate_hz_ = sample_rate_hz;
  out->num_channels_ = channels;
  out->samples_per_channel_ = per_channel;
  out->SetMuted();
  const size_t total = per_channel * channels;
  if (total == 0 || total > webrtc::AudioFrame::kMaxDataSizeSamples) return;
  bool any = false;
  int32_t sums[webrtc::AudioFrame::kMaxDataSizeSamples] = {};
  for (size_t f = 0; f < count; ++f) {
    const webrtc::AudioFrame* frame = frames[f];
    if (frame == nullptr || frame->num_channels_ != channels ||
        frame->sample_rate_hz_ != sample_rate_hz || frame->samples_per_channel_ != per_channel) {
      continue;
    }
    if (!any && frame->elapsed_time_ms_ >= 0) out->elapsed_time_ms_ = frame->elapsed_time_ms_;
    any = true;
    if (frame->IsMuted()) continue;
    const int16_t* samples = frame->ReadSamples();
    for (size_t i = 0; i < total; ++i) sums[i] += samples[i];
  }
  if (!any) return;
  int16_t* dst = out->WritableSamples();
  for (size_t i = 0; i < total; ++i) {
    dst[i] = static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, sums[i])));
  }
}

}  // namespace rtc
}  // namespace qovix
