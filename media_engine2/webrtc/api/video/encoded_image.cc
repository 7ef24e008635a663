#include "media_engine2/webrtc/api/video/encoded_image.h"

namespace webrtc {

size_t EncodedImage::GetBufferPaddingBytes(VideoCodecType codec_type) {
  // The H.264 decoder reads a few bytes past the bitstream.
  return codec_type == kVideoCodecH264 ? 8 : 0;
}

EncodedImage::EncodedImage() = default;

EncodedImage::EncodedImage(uint8_t* buffer, size_t length, size_t size)
    : buffer(buffer), _length(static_cast<uint32_t>(length)), _size(static_cast<uint32_t>(size)) {}

EncodedImage::EncodedImage(const EncodedImage&) = default;
EncodedImage& EncodedImage::operator=(const EncodedImage&) = default;
EncodedImage::~EncodedImage() = default;

void EncodedImage::SetEncodeTime(int64_t encode_start_ms, int64_t encode_finish_ms) {
  this->encode_start_ms = encode_start_ms;
  this->encode_finish_ms = encode_finish_ms;
}

}  // namespace webrtc
