#include "media_engine2/webrtc/modules/video_coding/utility/default_video_bitrate_allocator.h"

#include <algorithm>

namespace webrtc {

DefaultVideoBitrateAllocator::DefaultVideoBitrateAllocator(const VideoCodec& codec)
    : codec_(codec) {}

DefaultVideoBitrateAllocator::~DefaultVideoBitrateAllocator() = default;

VideoBitrateAllocation DefaultVideoBitrateAllocator::GetAllocation(uint32_t total_bitrate_bps,
                                                                   uint32_t /*framerate*/) {
  VideoBitrateAllocation allocation;
  if (total_bitrate_bps == 0 || !codec_.active) return allocation;

  uint64_t rate = std::max<uint64_t>(total_bitrate_bps, uint64_t{codec_.minBitrate} * 1000);
  if (codec_.maxBitrate != 0) rate = std::min<uint64_t>(rate, uint64_t{codec_.maxBitrate} * 1000);
  const uint32_t rate32 = static_cast<uint32_t>(std::min<uint64_t>(rate, UINT32_MAX));

  const int streams = std::min<int>(std::max<int>(codec_.numberOfSimulcastStreams, 1),
                                    static_cast<int>(kMaxSpatialLayers));
  const uint32_t denominator = (1u << streams) - 1;
  for (int i = 0; i < streams; ++i) {
    const uint32_t share =
        static_cast<uint32_t>((static_cast<uint64_t>(rate32) << i) / denominator);
    allocation.SetLayerBitrate(i, 0, share);
  }
  return allocation;
}

}  // namespace webrtc
