#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_SIMULCAST_RATE_ALLOCATOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_SIMULCAST_RATE_ALLOCATOR_H_

#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/video_bitrate_allocator.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"

namespace webrtc {

// Cumulative share of a stream's bitrate reached up to and including
// `temporal_id` with `num_layers` temporal layers (1 to 4).
float GetTemporalRateAllocation(int num_layers, int temporal_id);

// Splits a total bitrate over the simulcast streams of a VP8 or H.264 encoder
// (lowest first, each from its minimum up to its target, the top one up to its
// maximum) and then over each stream's temporal layers. A stream that was
// switched off needs its minimum times the hysteresis factor to come back.
// Used on one thread (the encoder's) at a time.
class SimulcastRateAllocator : public VideoBitrateAllocator {
 public:
  explicit SimulcastRateAllocator(const VideoCodec& codec);
  ~SimulcastRateAllocator() override;

  VideoBitrateAllocation GetAllocation(uint32_t total_bitrate_bps, uint32_t framerate) override;
  const VideoCodec& GetCodec() const { return codec_; }
  double hysteresis_factor() const { return hysteresis_factor_; }

 private:
  // Bitrate of each simulcast stream, in bps.
  std::vector<uint32_t> DistributeToSimulcastStreams(uint32_t total_bitrate_bps);
  void DistributeToTemporalLayers(const std::vector<uint32_t>& stream_bps,
                                  VideoBitrateAllocation* allocation) const;
  int NumTemporalStreams(size_t stream) const;

  const VideoCodec codec_;
  const double hysteresis_factor_;
  // One bit per simulcast stream: whether it was on at the last allocation.
  // Empty until the first allocation.
  std::vector<bool> stream_enabled_;
};

// max(1, simulcast streams), or 1 when the streams' maximum bitrates add up
// to 0.
int NumberOfSimulcastStreams(const VideoCodec& codec);
// The top stream has the codec's size, every stream its aspect ratio, and
// each stream is twice as wide as the one below.
bool ValidSimulcastResolutions(const VideoCodec& codec, int num_streams);
// The first `num_streams` streams have the same temporal layer count.
bool ValidSimulcastTemporalLayers(const VideoCodec& codec, int num_streams);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_SIMULCAST_RATE_ALLOCATOR_H_
