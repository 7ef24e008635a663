#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_CODEC_FACTORY_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_CODEC_FACTORY_H_

#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/sdp_video_format.h"
#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"

namespace webrtc {

class VideoEncoderFactory {
 public:
  struct CodecInfo {
    bool is_hardware_accelerated = false;
    bool has_internal_source = false;
  };

  virtual std::vector<SdpVideoFormat> GetSupportedCodecs() const = 0;
  virtual CodecInfo QueryEncoderSupport(const SdpVideoFormat& format) const = 0;
  // Null when the format is not supported.
  virtual std::unique_ptr<VideoEncoder> CreateEncoder(const SdpVideoFormat& format) = 0;
  virtual ~VideoEncoderFactory() = default;
};

class VideoDecoderFactory {
 public:
  virtual std::vector<SdpVideoFormat> GetSupportedCodecs() const = 0;
  // Null when the format is not supported.
  virtual std::unique_ptr<VideoDecoder> CreateDecoder(const SdpVideoFormat& format) = 0;
  virtual ~VideoDecoderFactory() = default;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_CODEC_FACTORY_H_
