#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_DECODER_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_DECODER_H_

#include <cstdint>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"

namespace webrtc {

class VideoDecoder {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void OnDecodedFrame(VideoFrame& decoded_image, absl::optional<int32_t> decode_time_ms,
                                absl::optional<uint8_t> qp) = 0;
  };

  virtual ~VideoDecoder() = default;

  // `codec_settings` may be null.
  virtual int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) = 0;
  // `codec_specific_info` may be null.
  virtual int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                         const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) = 0;
  // The callback is not owned.
  virtual int32_t RegisterDecodeCompleteCallback(Callback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual bool GetPrefersLateDecoding() const { return true; }
  // Static or owned by the decoder.
  virtual const char* GetImplementationName() const = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_DECODER_H_
