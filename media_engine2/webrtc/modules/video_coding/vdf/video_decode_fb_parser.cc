#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_parser.h"

#include <utility>

namespace webrtc {

bool VideoDecodeFbParser::Parse(const uint8_t* data, size_t size, VideoDecodeFb* result) {
  if (data == nullptr || size < kMinPayloadSize || size > kMaxPayloadSize) return false;
  const size_t count = data[0];
  const size_t bitmap_bytes = size - 7;
  if (count < 1 || count > 64 || bitmap_bytes < (count + 7) / 8) return false;

  VideoDecodeFb parsed;
  parsed.count = static_cast<uint8_t>(count);
  parsed.first_id = (static_cast<uint32_t>(data[1]) << 24) |
                    (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 8) |
                    data[4];
  parsed.flags.reserve(count);
  parsed.history.reserve(bitmap_bytes * 8 - count);
  for (size_t bit = 0; bit < bitmap_bytes * 8; ++bit) {
    const bool value = (data[5 + bit / 8] & (0x80 >> (bit % 8))) != 0;
    if (bit < count) {
      parsed.flags.push_back(value);
    } else {
      parsed.history.push_back(value);
    }
  }
  parsed.age_ms = static_cast<uint16_t>((data[size - 2] << 8) | data[size - 1]);
  *result = std::move(parsed);
  return true;
}

}  // namespace webrtc
