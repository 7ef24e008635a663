#include "media_engine2/webrtc/modules/video_coding/codecs/vp9/svc_rate_allocator.h"

#include <algorithm>
#include <cmath>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr float kLayerRateFactor = 0.55f;
constexpr size_t kMaxTemporalLayers = 3;

}  // namespace

SvcRateAllocator::SvcRateAllocator(const VideoCodec& codec) : codec_(codec) {}

SvcRateAllocator::~SvcRateAllocator() = default;

int SvcRateAllocator::Init() const {
  const size_t spatial = codec_.VP9().numberOfSpatialLayers;
  const size_t temporal = codec_.VP9().numberOfTemporalLayers;
  if (spatial == 0 || spatial > kMaxSpatialLayerCount) {
    RTC_LOG(LS_ERROR) << "Layered VP9 settings with " << spatial << " spatial layers refused.";
    return -1;
  }
  if (codec_.mode == kScreensharing) {
    if (temporal != 1) {
      RTC_LOG(LS_ERROR) << "Screen-sharing VP9 settings with " << temporal
                        << " temporal layers refused; one is allowed.";
      return -1;
    }
    return 0;
  }
  if (temporal == 0 || temporal > kMaxTemporalLayers) {
    RTC_LOG(LS_ERROR) << "Layered VP9 settings with " << temporal << " temporal layers refused.";
    return -1;
  }
  return 0;
}

std::vector<uint32_t> SvcRateAllocator::SplitBitrate(size_t num_layers, uint32_t total,
                                                     float factor) {
  std::vector<uint32_t> shares;
  if (num_layers == 0) return shares;
  double denominator = 0.0;
  for (size_t k = 0; k < num_layers; ++k) denominator += std::pow(factor, k);
  double numerator = std::pow(factor, num_layers - 1);
  uint64_t sum = 0;
  for (size_t k = 0; k < num_layers; ++k) {
    const uint32_t share =
        static_cast<uint32_t>(static_cast<int64_t>(numerator * total / denominator));
    shares.push_back(share);
    sum += share;
    numerator /= factor;
  }
  // Truncation only ever rounds down, so the loss is never negative.
  shares.back() += static_cast<uint32_t>(total - sum);
  return shares;
}

VideoBitrateAllocation SvcRateAllocator::GetAllocation(uint32_t total_bitrate_bps,
                                                       uint32_t /*framerate_fps*/) {
  VideoBitrateAllocation allocation;
  if (codec_.maxBitrate != 0) {
    total_bitrate_bps = static_cast<uint32_t>(
        std::min<uint64_t>(total_bitrate_bps, static_cast<uint64_t>(codec_.maxBitrate) * 1000));
  }
  if (codec_.spatialLayers[0].targetBitrate == 0) {
    // No layer thresholds: the encoder wrapper shares the rate itself.
    allocation.SetLayerBitrate(0, 0, total_bitrate_bps);
    return allocation;
  }
  if (Init() != 0) return allocation;
  if (codec_.mode == kScreensharing) return AllocateScreen(total_bitrate_bps);
  return AllocateVideo(total_bitrate_bps);
}

VideoBitrateAllocation SvcRateAllocator::AllocateScreen(uint32_t total_bitrate_bps) const {
  VideoBitrateAllocation allocation;
  uint64_t remaining = total_bitrate_bps;
  for (size_t s = 0; s < codec_.VP9().numberOfSpatialLayers; ++s) {
    const SimulcastStream& layer = codec_.spatialLayers[s];
    const uint64_t rate = std::min<uint64_t>(remaining, uint64_t{layer.maxBitrate} * 1000);
    if (rate < uint64_t{layer.minBitrate} * 1000) break;
    allocation.SetLayerBitrate(s, 0, static_cast<uint32_t>(rate));
    remaining -= rate;
  }
  return allocation;
}

VideoBitrateAllocation SvcRateAllocator::AllocateVideo(uint32_t total_bitrate_bps) const {
  const size_t temporal = codec_.VP9().numberOfTemporalLayers;
  size_t layers = codec_.VP9().numberOfSpatialLayers;
  std::vector<uint32_t> rates;
  for (;;) {
    rates = SplitBitrate(layers, total_bitrate_bps, kLayerRateFactor);
    // A single layer takes the whole rate as it is, below its minimum too.
    if (layers == 1) break;
    bool adequate = true;
    uint64_t excess = 0;
    for (size_t s = 0; s < layers; ++s) {
      const SimulcastStream& layer = codec_.spatialLayers[s];
      const uint64_t max_bps = uint64_t{layer.maxBitrate} * 1000;
      uint64_t rate = rates[s] + excess;
      if (rate >= max_bps) {
        excess = rate - max_bps;
        rate = max_bps;
      } else {
        excess = 0;
      }
      rates[s] = static_cast<uint32_t>(rate);
      if (rate < uint64_t{layer.minBitrate} * 1000) {
        adequate = false;
        break;
      }
    }
    if (adequate) break;
    --layers;
  }

  VideoBitrateAllocation allocation;
  for (size_t s = 0; s < layers; ++s) {
    const std::vector<uint32_t> parts = SplitBitrate(temporal, rates[s], kLayerRateFactor);
    switch (temporal) {
      case 1:
        allocation.SetLayerBitrate(s, 0, parts[0]);
        break;
      case 2:
        allocation.SetLayerBitrate(s, 0, parts[1]);
        allocation.SetLayerBitrate(s, 1, parts[0]);
        break;
      default:
        // The top temporal layer has two frames per group, so it gets more
        // than the middle one.
        allocation.SetLayerBitrate(s, 0, parts[2]);
        allocation.SetLayerBitrate(s, 1, parts[0]);
        allocation.SetLayerBitrate(s, 2, parts[1]);
        break;
    }
  }
  return allocation;
}

}  // namespace webrtc
