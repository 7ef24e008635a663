#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_BITRATE_ALLOCATOR_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_BITRATE_ALLOCATOR_H_

#include <cstdint>

#include "media_engine2/webrtc/api/video_bitrate_allocation.h"

namespace webrtc {

// Splits one target bitrate over an encoder's streams and temporal layers.
class VideoBitrateAllocator {
 public:
  virtual ~VideoBitrateAllocator() = default;
  virtual VideoBitrateAllocation GetAllocation(uint32_t total_bitrate_bps, uint32_t framerate) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_BITRATE_ALLOCATOR_H_
