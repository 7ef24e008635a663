#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_BITRATE_ALLOCATION_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_BITRATE_ALLOCATION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/types/optional.h"

namespace webrtc {

constexpr size_t kMaxSpatialLayers = 5;
constexpr size_t kMaxTemporalStreams = 4;

// Bitrate (bits per second) of each spatial and temporal layer of a video
// stream, and their sum, which never exceeds the uint32 maximum. Layer
// indexes beyond the limits are fatal.
class VideoBitrateAllocation {
 public:
  VideoBitrateAllocation();

  // False, changing nothing, when the new sum would exceed the uint32 maximum.
  bool SetLayerBitrate(size_t spatial_index, size_t temporal_index, uint32_t bitrate_bps);
  bool HasLayerBitrate(size_t spatial_index, size_t temporal_index) const;
  // 0 for a layer that is not set.
  uint32_t LayerBitrate(size_t spatial_index, size_t temporal_index) const;
  uint32_t SpatialLayerSum(size_t spatial_index) const;
  // Per spatial layer: its set temporal layers as spatial layer 0 of an
  // allocation of their own, or nothing when none is set.
  std::vector<absl::optional<VideoBitrateAllocation>> SplitBySpatialLayer() const;
  uint32_t Sum() const { return sum_; }

  // Alike when every layer is unset in both or set to the same bitrate.
  bool Equals(const VideoBitrateAllocation& other) const;
  bool operator==(const VideoBitrateAllocation& other) const { return Equals(other); }
  bool operator!=(const VideoBitrateAllocation& other) const { return !Equals(other); }

 private:
  struct Layer {
    bool set = false;
    uint32_t bitrate_bps = 0;
  };

  uint32_t sum_ = 0;
  Layer layers_[kMaxSpatialLayers][kMaxTemporalStreams];
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_BITRATE_ALLOCATION_H_
