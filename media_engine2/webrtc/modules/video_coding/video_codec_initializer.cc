#include "media_engine2/webrtc/modules/video_coding/video_codec_initializer.h"

#include <algorithm>
#include <cstdint>

#include "media_engine2/webrtc/modules/video_coding/utility/default_video_bitrate_allocator.h"
#include "media_engine2/webrtc/modules/video_coding/utility/simulcast_rate_allocator.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr uint32_t kEncoderMinBitrateKbps = 30;
constexpr int64_t kTimingFrameDelayMs = 200;
constexpr uint16_t kTimingFrameOutlierRatioPercent = 250;

uint32_t Kbps(int32_t bps) { return static_cast<uint32_t>(std::max(0, bps) / 1000); }

uint16_t ClampDimension(int32_t value) {
  return static_cast<uint16_t>(std::max(0, std::min<int32_t>(value, 0xFFFF)));
}

}  // namespace

bool VideoCodecInitializer::SetupCodec(const VideoEncoderConfig& config,
                                       const std::vector<VideoStream>& streams, VideoCodec* codec,
                                       std::unique_ptr<VideoBitrateAllocator>* bitrate_allocator,
                                       const SvcAllocatorFactory& svc_allocator_factory) {
  if (config.codec_type == kVideoCodecMultiplex) {
    // Multiplexed streams are VP9 streams underneath.
    VideoEncoderConfig vp9_config = config;
    vp9_config.codec_type = kVideoCodecVP9;
    const bool ok =
        SetupCodec(vp9_config, streams, codec, bitrate_allocator, svc_allocator_factory);
    codec->codecType = kVideoCodecMultiplex;
    return ok;
  }
  *codec = VideoEncoderConfigToVideoCodec(config, streams);
  switch (codec->codecType) {
    case kVideoCodecVP8:
    case kVideoCodecH264:
      *bitrate_allocator = std::make_unique<SimulcastRateAllocator>(*codec);
      break;
    case kVideoCodecVP9:
      bitrate_allocator->reset();
      if (svc_allocator_factory) *bitrate_allocator = svc_allocator_factory(*codec);
      if (!*bitrate_allocator) {
        RTC_LOG(LS_WARNING) << "No bitrate allocator for VP9 spatial layers.";
        return false;
      }
      break;
    default:
      *bitrate_allocator = std::make_unique<DefaultVideoBitrateAllocator>(*codec);
      break;
  }
  return true;
}

VideoCodec VideoCodecInitializer::VideoEncoderConfigToVideoCodec(
    const VideoEncoderConfig& config, const std::vector<VideoStream>& streams) {
  VideoCodec codec;
  codec.active = false;
  codec.codecType = config.codec_type;
  const int content = static_cast<int>(config.content_type);
  if (content == kRealtimeVideo || content == kScreensharing) {
    codec.mode = static_cast<VideoCodecMode>(content);
  }
  size_t stream_count = streams.size();
  if (stream_count > static_cast<size_t>(kMaxSimulcastStreams)) {
    RTC_LOG(LS_WARNING) << "Encoder configuration has " << stream_count
                        << " streams; using the first " << kMaxSimulcastStreams << ".";
    stream_count = kMaxSimulcastStreams;
  }
  codec.plType = 0;
  codec.numberOfSimulcastStreams = static_cast<uint8_t>(stream_count);
  codec.minBitrate = stream_count > 0 ? Kbps(streams[0].min_bitrate_bps) : 0;
  for (size_t i = 0; i < stream_count; ++i) {
    if (streams[i].active) codec.active = true;
  }
  if (codec.minBitrate < kEncoderMinBitrateKbps) codec.minBitrate = kEncoderMinBitrateKbps;
  codec.timing_frame_delay_ms = kTimingFrameDelayMs;
  codec.timing_frame_outlier_ratio_percent = kTimingFrameOutlierRatioPercent;

  for (size_t i = 0; i < stream_count; ++i) {
    const VideoStream& stream = streams[i];
    SimulcastStream& entry = codec.simulcastStream[i];
    entry.width = ClampDimension(stream.width);
    entry.height = ClampDimension(stream.height);
    entry.maxFramerate = static_cast<float>(stream.max_framerate);
    entry.minBitrate = Kbps(stream.min_bitrate_bps);
    entry.targetBitrate = Kbps(stream.target_bitrate_bps);
    entry.maxBitrate = Kbps(stream.max_bitrate_bps);
    entry.qpMax = static_cast<uint32_t>(std::max(0, stream.max_qp));
    entry.numberOfTemporalLayers =
        static_cast<uint8_t>(std::max(1, std::min(stream.num_temporal_layers.value_or(1), 255)));
    entry.active = stream.active;

    codec.width = std::max(codec.width, entry.width);
    codec.height = std::max(codec.height, entry.height);
    codec.minBitrate =
        std::min(static_cast<uint16_t>(codec.minBitrate), static_cast<uint16_t>(entry.minBitrate));
    codec.maxBitrate += entry.maxBitrate;
    codec.qpMax = std::max(codec.qpMax, entry.qpMax);
  }
  // The floor holds for the streams' minima too, not just the first one's.
  if (codec.minBitrate < kEncoderMinBitrateKbps) codec.minBitrate = kEncoderMinBitrateKbps;
  if (codec.maxBitrate == 0) {
    // maxFramerate is not set yet here, so this stays 0 and the floor below applies.
    codec.maxBitrate =
        static_cast<uint32_t>(uint64_t{codec.width} * codec.height * codec.maxFramerate / 1000);
  }
  if (codec.maxBitrate < kEncoderMinBitrateKbps) codec.maxBitrate = kEncoderMinBitrateKbps;
  codec.maxFramerate =
      stream_count > 0 ? static_cast<uint32_t>(std::max(0, streams[0].max_framerate)) : 0;

  if (config.encoder_options.use_hardware_encoder.value_or(false)) {
    codec.encoder_options = config.encoder_options;
  }
  if (config.encoder_specific_settings) {
    FillEncoderSpecificSettings(*config.encoder_specific_settings, &codec);
  }
  const bool has_specific = config.encoder_specific_settings != nullptr;
  // A plain count (0 for none) rather than an optional: gcc's flow analysis
  // under the thread sanitizer takes the optional's value for uninitialised.
  int32_t last_temporal_layers = 0;
  if (stream_count > 0 && streams[stream_count - 1].num_temporal_layers) {
    last_temporal_layers = *streams[stream_count - 1].num_temporal_layers;
  }

  switch (codec.codecType) {
    case kVideoCodecVP8:
      if (!has_specific) *codec.VP8() = DefaultVp8Settings();
      if (last_temporal_layers > 0) {
        codec.VP8()->numberOfTemporalLayers = static_cast<uint8_t>(last_temporal_layers);
      }
      break;
    case kVideoCodecVP9: {
      if (!has_specific) *codec.VP9() = DefaultVp9Settings();
      if (last_temporal_layers > 0) {
        codec.VP9()->numberOfTemporalLayers = static_cast<uint8_t>(last_temporal_layers);
      }
      std::vector<SimulcastStream> layers = config.spatial_layers;
      if (layers.empty()) {
        // One layer over the whole picture; the layered split is the SVC
        // allocator's business.
        SimulcastStream layer;
        layer.width = codec.width;
        layer.height = codec.height;
        layer.maxFramerate = static_cast<float>(codec.maxFramerate);
        layer.numberOfTemporalLayers = std::max<uint8_t>(1, codec.VP9()->numberOfTemporalLayers);
        layer.minBitrate = codec.minBitrate;
        layer.maxBitrate = codec.maxBitrate;
        layer.targetBitrate = codec.maxBitrate;
        layer.qpMax = codec.qpMax;
        layer.active = codec.active;
        layers.push_back(layer);
      }
      if (layers.size() > static_cast<size_t>(kMaxSpatialLayerCount)) {
        RTC_LOG(LS_WARNING) << "Encoder configuration has " << layers.size()
                            << " spatial layers; using the first " << kMaxSpatialLayerCount << ".";
        layers.resize(kMaxSpatialLayerCount);
      }
      for (size_t i = 0; i < layers.size(); ++i) codec.spatialLayers[i] = layers[i];
      codec.VP9()->numberOfSpatialLayers = static_cast<uint8_t>(layers.size());
      codec.VP9()->numberOfTemporalLayers = layers.back().numberOfTemporalLayers;
      break;
    }
    case kVideoCodecH264:
      if (!has_specific) *codec.H264() = DefaultH264Settings();
      break;
    case kVideoCodecH265:
      if (!has_specific) *codec.H265() = DefaultH265Settings();
      break;
    default:
      break;
  }
  return codec;
}

}  // namespace webrtc
