#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_FRAME_COMBINER_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_FRAME_COMBINER_H_

// Combines 10 ms frames of one format into one frame of that format. The
// audio frame observer wrapper mixes what the user says with what the user
// hears through it. SaturatingFrameCombiner adds the samples and clips to
// 16 bits; no frames give a muted frame, one frame a copy.
//
// Thread: a combiner is used by one thread at a time.

#include <cstddef>

#include "media_engine2/webrtc/api/audio_frame.h"

namespace qovix {
namespace rtc {

class IAudioFrameCombiner {
 public:
  virtual ~IAudioFrameCombiner() = default;
  // Frames whose format differs from (channels, rate) are skipped.
  virtual void combine(const webrtc::AudioFrame* const* frames, size_t count, size_t channels,
                       int sample_rate_hz, webrtc::AudioFrame* out) = 0;
};

class SaturatingFrameCombiner : public IAudioFrameCombiner {
 public:
  void combine(const webrtc::AudioFrame* const* frames, size_t count, size_t channels,
               int sample_rate_hz, webrtc::AudioFrame* out) override;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_FRAME_COMBINER_H_
