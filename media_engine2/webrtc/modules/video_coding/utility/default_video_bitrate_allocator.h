#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_DEFAULT_VIDEO_BITRATE_ALLOCATOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_DEFAULT_VIDEO_BITRATE_ALLOCATOR_H_

#include <cstdint>

#include "media_engine2/webrtc/api/video_codecs/video_bitrate_allocator.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"

namespace webrtc {

// The allocation of an encoder without an allocator of its own: the total,
// clamped to the codec's limits, split over the simulcast streams in the
// ratio 1 : 2 : 4 ..., all on temporal layer 0.
class DefaultVideoBitrateAllocator : public VideoBitrateAllocator {
 public:
  explicit DefaultVideoBitrateAllocator(const VideoCodec& codec);
  ~DefaultVideoBitrateAllocator() override;

  VideoBitrateAllocation GetAllocation(uint32_t total_bitrate_bps, uint32_t framerate) override;

 private:
  const VideoCodec codec_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_DEFAULT_VIDEO_BITRATE_ALLOCATOR_H_
