#include "media_engine2/webrtc/modules/video_coding/codecs/vp9/svc_config.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace webrtc {
namespace {

constexpr float kMinLayerWidth = 320.0f;
constexpr float kMinLayerHeight = 180.0f;
constexpr uint32_t kMinLayerBitrateKbps = 30;
constexpr float kLayerRateFactor = 0.55f;
constexpr size_t kMaxScreenLayers = 2;
constexpr float kMaxScreenFramerate = 5.0f;
constexpr uint32_t kScreenLayerMaxKbps[kMaxScreenLayers] = {200, 500};

std::vector<SimulcastStream> ScreenLayers(size_t width, size_t height, float max_framerate_fps,
                                          size_t num_spatial_layers) {
  std::vector<SimulcastStream> layers;
  const size_t count = std::min(num_spatial_layers, kMaxScreenLayers);
  for (size_t i = 0; i < count; ++i) {
    SimulcastStream layer;
    layer.width = static_cast<uint16_t>(width);
    layer.height = static_cast<uint16_t>(height);
    layer.maxFramerate = std::min(kMaxScreenFramerate, max_framerate_fps);
    layer.numberOfTemporalLayers = 1;
    layer.minBitrate = kMinLayerBitrateKbps;
    layer.maxBitrate = kScreenLayerMaxKbps[i];
    layer.targetBitrate = kScreenLayerMaxKbps[i];
    layers.push_back(layer);
  }
  return layers;
}

// How many halvings of a side stay at or above its minimum, plus one.
size_t LayersThatFit(size_t side, float min_side) {
  const float ratio = static_cast<float>(side) / min_side;
  const float log2_ratio = ratio > 0.0f ? std::log2(ratio) : 0.0f;
  return static_cast<size_t>(std::floor(1.0f + std::max(0.0f, log2_ratio)));
}

std::vector<SimulcastStream> VideoLayers(size_t width, size_t height, float max_framerate_fps,
                                         size_t num_spatial_layers, size_t num_temporal_layers) {
  const size_t count = std::min({num_spatial_layers, LayersThatFit(width, kMinLayerWidth),
                                 LayersThatFit(height, kMinLayerHeight)});
  std::vector<SimulcastStream> layers;
  for (size_t i = 0; i < count; ++i) {
    const size_t shift = count - 1 - i;
    SimulcastStream layer;
    layer.width = static_cast<uint16_t>(width >> shift);
    layer.height = static_cast<uint16_t>(height >> shift);
    layer.maxFramerate = max_framerate_fps;
    layer.numberOfTemporalLayers = static_cast<uint8_t>(num_temporal_layers);
    const double pixels = static_cast<double>(layer.width) * layer.height;
    const int min_kbps = static_cast<int>((600.0 * std::sqrt(pixels) - 95000.0) / 1000.0);
    layer.minBitrate =
        std::max<uint32_t>(kMinLayerBitrateKbps, static_cast<uint32_t>(std::max(0, min_kbps)));
    layer.maxBitrate = static_cast<uint32_t>(static_cast<int>((1.6 * pixels + 50000.0) / 1000.0));
    layer.targetBitrate = (layer.minBitrate + layer.maxBitrate) / 2;
    layers.push_back(layer);
  }
  if (!layers.empty()) {
    // The top layer aims at what lets every lower layer reach its minimum
    // share too.
    float sum = 0.0f;
    float factor = 1.0f;
    for (size_t i = 0; i < layers.size(); ++i) {
      sum += factor;
      factor *= kLayerRateFactor;
    }
    SimulcastStream& top = layers.back();
    top.targetBitrate = static_cast<uint32_t>(static_cast<float>(top.minBitrate) * sum);
  }
  return layers;
}

}  // namespace

std::vector<SimulcastStream> GetSvcConfig(size_t input_width, size_t input_height,
                                          float max_framerate_fps, size_t num_spatial_layers,
                                          size_t num_temporal_layers, bool is_screen_sharing) {
  if (is_screen_sharing) {
    return ScreenLayers(input_width, input_height, max_framerate_fps, num_spatial_layers);
  }
  return VideoLayers(input_width, input_height, max_framerate_fps, num_spatial_layers,
                     num_temporal_layers);
}

}  // namespace webrtc
