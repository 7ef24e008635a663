#include "media_engine2/webrtc/modules/video_coding/utility/simulcast_rate_allocator.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {

namespace {

constexpr float kLayerRateAllocation[kMaxTemporalStreams][kMaxTemporalStreams] = {
    {1.0f, 1.0f, 1.0f, 1.0f},    // 1 layer
    {0.6f, 1.0f, 1.0f, 1.0f},    // 2 layers
    {0.4f, 0.6f, 1.0f, 1.0f},    // 3 layers
    {0.25f, 0.4f, 0.6f, 1.0f}};  // 4 layers

constexpr float kShort3TlRateAllocation[kMaxTemporalStreams] = {0.6f, 0.8f, 1.0f, 1.0f};

constexpr uint32_t kScreenshareTl0Kbps = 200;
constexpr uint32_t kScreenshareMaxKbps = 1000;

double HysteresisFactor(const VideoCodec& codec) {
  double factor = 1.0;
  const char* trial = nullptr;
  if (codec.mode == kRealtimeVideo) {
    trial = "WebRTC-SimulcastUpswitchHysteresisPercent";
  } else if (codec.mode == kScreensharing) {
    factor = 1.35;
    trial = "WebRTC-SimulcastScreenshareUpswitchHysteresisPercent";
  }
  if (trial == nullptr) return factor;
  const std::string value = FindFieldTrial(trial);
  int percent = 0;
  if (!value.empty() && sscanf(value.c_str(), "%d", &percent) == 1 && percent >= 0) {
    factor = 1.0 + percent / 100.0;
  }
  return factor;
}

uint32_t Kbps(uint32_t kbps) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{kbps} * 1000, UINT32_MAX));
}

}  // namespace

float GetTemporalRateAllocation(int num_layers, int temporal_id) {
  RTC_CHECK_GT(num_layers, 0);
  RTC_CHECK_LE(num_layers, static_cast<int>(kMaxTemporalStreams));
  RTC_CHECK_GE(temporal_id, 0);
  RTC_CHECK_LT(temporal_id, num_layers);
  if (num_layers == 3 && field_trial::IsEnabled("WebRTC-UseShortVP8TL3Pattern")) {
    return kShort3TlRateAllocation[temporal_id];
  }
  return kLayerRateAllocation[num_layers - 1][temporal_id];
}

SimulcastRateAllocator::SimulcastRateAllocator(const VideoCodec& codec)
    : codec_(codec), hysteresis_factor_(HysteresisFactor(codec)) {}

SimulcastRateAllocator::~SimulcastRateAllocator() = default;

VideoBitrateAllocation SimulcastRateAllocator::GetAllocation(uint32_t total_bitrate_bps,
                                                             uint32_t /*framerate*/) {
  VideoBitrateAllocation allocation;
  DistributeToTemporalLayers(DistributeToSimulcastStreams(total_bitrate_bps), &allocation);
  return allocation;
}

std::vector<uint32_t> SimulcastRateAllocator::DistributeToSimulcastStreams(
    uint32_t total_bitrate_bps) {
  const size_t num_streams =
      std::min<size_t>(codec_.numberOfSimulcastStreams, kMaxSimulcastStreams);
  std::vector<uint32_t> stream_bps(std::max<size_t>(num_streams, 1), 0);

  uint32_t left_to_allocate = total_bitrate_bps;
  if (codec_.maxBitrate != 0)
    left_to_allocate = std::min(left_to_allocate, Kbps(codec_.maxBitrate));

  if (num_streams == 0) {
    if (codec_.active) stream_bps[0] = std::max(left_to_allocate, Kbps(codec_.minBitrate));
    return stream_bps;
  }

  size_t first_active = 0;
  while (first_active < num_streams && !codec_.simulcastStream[first_active].active) {
    ++first_active;
  }
  if (first_active == num_streams) return stream_bps;

  left_to_allocate =
      std::max(left_to_allocate, Kbps(codec_.simulcastStream[first_active].minBitrate));

  const bool first_allocation = stream_enabled_.empty();
  if (first_allocation) stream_enabled_.assign(num_streams, false);

  size_t top_active = first_active;
  bool any_on = false;
  size_t stopped_at = num_streams;
  for (size_t i = first_active; i < num_streams; ++i) {
    const SimulcastStream& stream = codec_.simulcastStream[i];
    if (!stream.active) {
      stream_enabled_[i] = false;
      continue;
    }
    uint32_t needed = Kbps(stream.minBitrate);
    if (!first_allocation && !stream_enabled_[i]) {
      const double with_hysteresis = needed * hysteresis_factor_ + 0.5;
      needed = std::min(Kbps(stream.targetBitrate),
                        static_cast<uint32_t>(std::min<double>(with_hysteresis, UINT32_MAX)));
    }
    if (left_to_allocate < needed) {
      stopped_at = i;
      break;
    }
    stream_enabled_[i] = true;
    const uint32_t given = std::min(Kbps(stream.targetBitrate), left_to_allocate);
    stream_bps[i] = given;
    left_to_allocate -= given;
    top_active = i;
    any_on = true;
  }
  for (size_t i = stopped_at; i < num_streams; ++i) stream_enabled_[i] = false;

  if (any_on && left_to_allocate > 0) {
    const uint32_t max_bps = Kbps(codec_.simulcastStream[top_active].maxBitrate);
    const uint64_t raised = uint64_t{stream_bps[top_active]} + left_to_allocate;
    stream_bps[top_active] = static_cast<uint32_t>(std::min<uint64_t>(max_bps, raised));
  }
  return stream_bps;
}

int SimulcastRateAllocator::NumTemporalStreams(size_t stream) const {
  const int layers = codec_.codecType == kVideoCodecVP8 && codec_.numberOfSimulcastStreams == 0
                         ? codec_.VP8().numberOfTemporalLayers
                         : codec_.simulcastStream[stream].numberOfTemporalLayers;
  // The count comes from configuration: keep it in the supported range.
  return std::min(std::max(layers, 1), static_cast<int>(kMaxTemporalStreams));
}

void SimulcastRateAllocator::DistributeToTemporalLayers(const std::vector<uint32_t>& stream_bps,
                                                        VideoBitrateAllocation* allocation) const {
  for (size_t s = 0; s < stream_bps.size(); ++s) {
    if (stream_bps[s] < 1000) continue;
    const uint32_t target_kbps = stream_bps[s] / 1000;
    const int num_layers = NumTemporalStreams(s);
    std::vector<uint32_t> layer_kbps;

    const bool conference_screenshare = codec_.mode == kScreensharing &&
                                        ((codec_.numberOfSimulcastStreams > 1 && s == 0) ||
                                         (codec_.numberOfSimulcastStreams <= 1 && num_layers == 2));
    if (conference_screenshare) {
      const uint32_t max_kbps = std::min(kScreenshareMaxKbps, target_kbps);
      const uint32_t tl0_kbps = std::min(kScreenshareTl0Kbps, target_kbps);
      layer_kbps.push_back(tl0_kbps);
      if (num_layers > 1 && max_kbps > tl0_kbps) layer_kbps.push_back(max_kbps - tl0_kbps);
    } else if (num_layers <= 1) {
      layer_kbps.push_back(target_kbps);
    } else {
      uint32_t previous = 0;
      for (int t = 0; t < num_layers; ++t) {
        const uint32_t cumulative =
            static_cast<uint32_t>(GetTemporalRateAllocation(num_layers, t) * target_kbps + 0.5);
        layer_kbps.push_back(cumulative - previous);
        previous = cumulative;
        if (cumulative >= target_kbps) break;
      }
    }

    for (size_t t = 0; t < layer_kbps.size(); ++t) {
      if (layer_kbps[t] > 0) allocation->SetLayerBitrate(s, t, Kbps(layer_kbps[t]));
    }
  }
}

int NumberOfSimulcastStreams(const VideoCodec& codec) {
  const int streams =
      std::min<int>(std::max<int>(codec.numberOfSimulcastStreams, 1), kMaxSimulcastStreams);
  uint32_t sum = 0;
  for (int i = 0; i < streams; ++i) sum += codec.simulcastStream[i].maxBitrate;
  return sum == 0 ? 1 : streams;
}

bool ValidSimulcastResolutions(const VideoCodec& codec, int num_streams) {
  if (num_streams < 1 || num_streams > kMaxSimulcastStreams) return false;
  const SimulcastStream& top = codec.simulcastStream[num_streams - 1];
  if (top.width != codec.width || top.height != codec.height) return false;
  for (int i = 0; i < num_streams; ++i) {
    const SimulcastStream& stream = codec.simulcastStream[i];
    if (uint32_t{stream.height} * codec.width != uint32_t{stream.width} * codec.height) {
      return false;
    }
  }
  for (int i = 1; i < num_streams; ++i) {
    if (codec.simulcastStream[i].width != 2 * codec.simulcastStream[i - 1].width) return false;
  }
  return true;
}

bool ValidSimulcastTemporalLayers(const VideoCodec& codec, int num_streams) {
  for (int i = 1; i < num_streams && i < kMaxSimulcastStreams; ++i) {
    if (codec.simulcastStream[i].numberOfTemporalLayers !=
        codec.simulcastStream[0].numberOfTemporalLayers) {
      return false;
    }
  }
  return true;
}

}  // namespace webrtc
