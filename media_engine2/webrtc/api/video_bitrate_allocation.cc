#include "media_engine2/webrtc/api/video_bitrate_allocation.h"

#include <limits>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

VideoBitrateAllocation::VideoBitrateAllocation() = default;

bool VideoBitrateAllocation::SetLayerBitrate(size_t spatial_index, size_t temporal_index,
                                             uint32_t bitrate_bps) {
  RTC_CHECK_LT(spatial_index, kMaxSpatialLayers);
  RTC_CHECK_LT(temporal_index, kMaxTemporalStreams);
  Layer& layer = layers_[spatial_index][temporal_index];
  int64_t new_sum = sum_;
  if (layer.set) new_sum -= layer.bitrate_bps;
  new_sum += bitrate_bps;
  if (new_sum > std::numeric_limits<uint32_t>::max()) return false;
  layer.set = true;
  layer.bitrate_bps = bitrate_bps;
  sum_ = static_cast<uint32_t>(new_sum);
  return true;
}

bool VideoBitrateAllocation::HasLayerBitrate(size_t spatial_index, size_t temporal_index) const {
  RTC_CHECK_LT(spatial_index, kMaxSpatialLayers);
  RTC_CHECK_LT(temporal_index, kMaxTemporalStreams);
  return layers_[spatial_index][temporal_index].set;
}

uint32_t VideoBitrateAllocation::LayerBitrate(size_t spatial_index, size_t temporal_index) const {
  RTC_CHECK_LT(spatial_index, kMaxSpatialLayers);
  RTC_CHECK_LT(temporal_index, kMaxTemporalStreams);
  const Layer& layer = layers_[spatial_index][temporal_index];
  return layer.set ? layer.bitrate_bps : 0;
}

uint32_t VideoBitrateAllocation::SpatialLayerSum(size_t spatial_index) const {
  RTC_CHECK_LT(spatial_index, kMaxSpatialLayers);
  uint32_t sum = 0;
  for (size_t t = 0; t < kMaxTemporalStreams; ++t) sum += LayerBitrate(spatial_index, t);
  return sum;
}

std::vector<absl::optional<VideoBitrateAllocation>> VideoBitrateAllocation::SplitBySpatialLayer()
    const {
  std::vector<absl::optional<VideoBitrateAllocation>> layers;
  for (size_t s = 0; s < kMaxSpatialLayers; ++s) {
    absl::optional<VideoBitrateAllocation> layer;
    for (size_t t = 0; t < kMaxTemporalStreams; ++t) {
      if (!layers_[s][t].set) continue;
      if (!layer) layer.emplace();
      layer->SetLayerBitrate(0, t, layers_[s][t].bitrate_bps);
    }
    layers.push_back(layer);
  }
  return layers;
}

bool VideoBitrateAllocation::Equals(const VideoBitrateAllocation& other) const {
  for (size_t s = 0; s < kMaxSpatialLayers; ++s) {
    for (size_t t = 0; t < kMaxTemporalStreams; ++t) {
      const Layer& a = layers_[s][t];
      const Layer& b = other.layers_[s][t];
      if (a.set != b.set || (a.set && a.bitrate_bps != b.bitrate_bps)) return false;
    }
  }
  return true;
}

}  // namespace webrtc
