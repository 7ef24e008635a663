#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_ENCODER_SOFTWARE_FALLBACK_WRAPPER_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_ENCODER_SOFTWARE_FALLBACK_WRAPPER_H_

#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/video_bitrate_allocation.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"

namespace webrtc {

// Pairs a primary (hardware) encoder with a software one and switches to the
// software encoder when the primary cannot initialise or answers -13 from
// Encode, replaying the last rates and channel parameters into it. With the
// field trial "WebRTC-VP8-Forced-Fallback-Encoder-v2" enabled, small
// single-stream VP8 encodes start on the software encoder (value
// "Enabled-<min pixels>,<max pixels>,<min bps>").
// Thread: the encoder thread.
class VideoEncoderSoftwareFallbackWrapper : public VideoEncoder {
 public:
  VideoEncoderSoftwareFallbackWrapper(std::unique_ptr<VideoEncoder> sw_encoder,
                                      std::unique_ptr<VideoEncoder> hw_encoder);
  ~VideoEncoderSoftwareFallbackWrapper() override;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t RegisterEncodeCompleteCallback(Callback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<FrameType>* frame_types) override;
  int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt_ms) override;
  int32_t SetRateAllocation(const VideoBitrateAllocation& allocation, uint32_t framerate) override;
  ScalingSettings GetScalingSettings() const override;
  bool HandlesNativeBuffers() const override;
  const char* GetImplementationName() const override;

  int32_t forced_fallback_min_pixels() const { return forced_fallback_min_pixels_; }
  int32_t forced_fallback_max_pixels() const { return forced_fallback_max_pixels_; }
  bool forced_fallback_possible() const { return forced_fallback_possible_; }
  bool using_fallback() const { return use_fallback_encoder_; }

 private:
  bool InitFallbackEncoder();
  void ReadForcedFallbackParameters();
  VideoEncoder* active() const;

  VideoCodec codec_settings_;
  int32_t number_of_cores_ = 0;
  uint32_t max_payload_size_ = 0;
  bool rates_set_ = false;
  VideoBitrateAllocation bitrate_allocation_;
  uint32_t framerate_ = 0;
  bool channel_parameters_set_ = false;
  uint32_t packet_loss_ = 0;
  int64_t rtt_ms_ = 0;
  bool use_fallback_encoder_ = false;
  const std::unique_ptr<VideoEncoder> encoder_;
  const std::unique_ptr<VideoEncoder> fallback_encoder_;
  Callback* callback_ = nullptr;
  bool forced_fallback_possible_ = false;
  bool forced_fallback_active_ = false;
  int32_t forced_fallback_min_pixels_ = 57600;
  int32_t forced_fallback_max_pixels_ = 76800;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_ENCODER_SOFTWARE_FALLBACK_WRAPPER_H_
