#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_VP9_UNCOMPRESSED_HEADER_PARSER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_VP9_UNCOMPRESSED_HEADER_PARSER_H_

#include <cstddef>
#include <cstdint>

namespace webrtc {

// The base quantiser index (base_q_idx, 0..255) of a compressed VP9 frame,
// read from its uncompressed header. `qp` is written only on success; frames
// that re-show an earlier frame carry none. Reads nothing outside
// [buf, buf + length); keeps no state.
bool parseVp9Qp(const uint8_t* buf, size_t length, int* qp);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_VP9_UNCOMPRESSED_HEADER_PARSER_H_
