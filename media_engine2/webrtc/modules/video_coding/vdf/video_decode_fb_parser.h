#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VDF_VIDEO_DECODE_FB_PARSER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VDF_VIDEO_DECODE_FB_PARSER_H_

// Reads a decode-feedback payload (see VideoDecodeFbWriter) that a receiver
// sent. The bytes come from the network: a payload must be 8 to 16 bytes,
// with 1 <= N <= 64 and room for at least ceil(N / 8) bitmap bytes, else it
// is refused; nothing past the payload is read.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {

struct VideoDecodeFb {
  uint8_t count = 0;          // N
  uint32_t first_id = 0;      // F
  std::vector<bool> flags;    // N entries, frame F + k at k
  std::vector<bool> history;  // the other bitmap bits, frame F - 1 first
  uint16_t age_ms = 0;
};

class VideoDecodeFbParser {
 public:
  static constexpr size_t kMinPayloadSize = 8;
  static constexpr size_t kMaxPayloadSize = 16;

  // False (result untouched) for a payload the writer cannot have made.
  static bool Parse(const uint8_t* data, size_t size, VideoDecodeFb* result);
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VDF_VIDEO_DECODE_FB_PARSER_H_
