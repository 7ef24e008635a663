#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_DECODER_SOFTWARE_FALLBACK_WRAPPER_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_DECODER_SOFTWARE_FALLBACK_WRAPPER_H_

#include <memory>
#include <string>

#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"

namespace webrtc {

// Pairs a primary (hardware) decoder with a software one and switches to the
// software decoder when the primary cannot initialise or answers -13
// (WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE) from Decode.
// Thread: the decoder's thread only.
class VideoDecoderSoftwareFallbackWrapper : public VideoDecoder {
 public:
  VideoDecoderSoftwareFallbackWrapper(std::unique_ptr<VideoDecoder> sw_fallback_decoder,
                                      std::unique_ptr<VideoDecoder> hw_decoder);
  ~VideoDecoderSoftwareFallbackWrapper() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(Callback* callback) override;
  int32_t Release() override;
  bool GetPrefersLateDecoding() const override;
  const char* GetImplementationName() const override;

 private:
  enum class DecoderType { kNone = 0, kHardware = 1, kFallback = 2 };

  bool InitFallbackDecoder();
  VideoDecoder* active() const;

  DecoderType decoder_type_ = DecoderType::kNone;
  const std::unique_ptr<VideoDecoder> hw_decoder_;
  VideoCodec codec_settings_;
  int32_t number_of_cores_ = 0;
  const std::unique_ptr<VideoDecoder> fallback_decoder_;
  // "<fallback> (fallback from: <primary>)", fixed at construction.
  const std::string fallback_implementation_name_;
  Callback* callback_ = nullptr;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_DECODER_SOFTWARE_FALLBACK_WRAPPER_H_
