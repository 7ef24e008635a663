#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_VP9_SVC_RATE_ALLOCATOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_VP9_SVC_RATE_ALLOCATOR_H_

// Splits a layered VP9 stream's target bitrate over its spatial and temporal
// layers. Lower layers get the smaller shares (each next one 1/0.55 times
// more); layers are dropped from the top when the rate cannot give every
// kept layer its minimum. Used on the encoder's queue only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/video_bitrate_allocator.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"

namespace webrtc {

class SvcRateAllocator : public VideoBitrateAllocator {
 public:
  explicit SvcRateAllocator(const VideoCodec& codec);
  ~SvcRateAllocator() override;

  // 0 when the layer counts can be allocated; -1, with one log line, for
  // no spatial or temporal layers, more than one temporal layer in screen
  // sharing, or a temporal count other than 1 to 3. An allocator that fails
  // here allocates nothing.
  int Init() const;

  // `framerate_fps` is not used.
  VideoBitrateAllocation GetAllocation(uint32_t total_bitrate_bps, uint32_t framerate_fps) override;

  // Shares of `total` over `num_layers` (lowest first) growing by 1/`factor`
  // per layer; the last layer takes the rounding loss, so the sum is exact.
  static std::vector<uint32_t> SplitBitrate(size_t num_layers, uint32_t total, float factor);

 private:
  VideoBitrateAllocation AllocateScreen(uint32_t total_bitrate_bps) const;
  VideoBitrateAllocation AllocateVideo(uint32_t total_bitrate_bps) const;

  const VideoCodec codec_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_VP9_SVC_RATE_ALLOCATOR_H_
