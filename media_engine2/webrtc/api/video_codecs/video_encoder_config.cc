#include "media_engine2/webrtc/api/video_codecs/video_encoder_config.h"

namespace webrtc {

VideoStream::VideoStream() = default;
VideoStream::VideoStream(const VideoStream&) = default;
VideoStream::~VideoStream() = default;

void EncoderSpecificSettings::FillVideoCodecVp8(VideoCodecVP8*) const {}
void EncoderSpecificSettings::FillVideoCodecVp9(VideoCodecVP9*) const {}
void EncoderSpecificSettings::FillVideoCodecH264(VideoCodecH264*) const {}
void EncoderSpecificSettings::FillVideoCodecH265(VideoCodecH265*) const {}

void Vp8EncoderSpecificSettings::FillVideoCodecVp8(VideoCodecVP8* vp8_settings) const {
  *vp8_settings = specifics_;
}

void Vp9EncoderSpecificSettings::FillVideoCodecVp9(VideoCodecVP9* vp9_settings) const {
  *vp9_settings = specifics_;
}

void H264EncoderSpecificSettings::FillVideoCodecH264(VideoCodecH264* h264_settings) const {
  *h264_settings = specifics_;
}

void H265EncoderSpecificSettings::FillVideoCodecH265(VideoCodecH265* h265_settings) const {
  *h265_settings = specifics_;
}

void FillEncoderSpecificSettings(const EncoderSpecificSettings& settings, VideoCodec* codec) {
  switch (codec->codecType) {
    case kVideoCodecVP8:
      settings.FillVideoCodecVp8(codec->VP8());
      break;
    case kVideoCodecVP9:
      settings.FillVideoCodecVp9(codec->VP9());
      break;
    case kVideoCodecH264:
      settings.FillVideoCodecH264(codec->H264());
      break;
    case kVideoCodecH265:
      settings.FillVideoCodecH265(codec->H265());
      break;
    default:
      break;
  }
}

VideoEncoderConfig::VideoEncoderConfig() = default;
VideoEncoderConfig::VideoEncoderConfig(const VideoEncoderConfig&) = default;
VideoEncoderConfig::VideoEncoderConfig(VideoEncoderConfig&&) = default;
VideoEncoderConfig& VideoEncoderConfig::operator=(const VideoEncoderConfig&) = default;
VideoEncoderConfig::~VideoEncoderConfig() = default;

}  // namespace webrtc
