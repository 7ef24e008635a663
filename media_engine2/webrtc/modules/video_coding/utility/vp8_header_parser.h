#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_VP8_HEADER_PARSER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_VP8_HEADER_PARSER_H_

#include <cstddef>
#include <cstdint>

namespace webrtc {

// The base quantiser index (y_ac_qi, 0..127) of a compressed VP8 frame, read
// from its frame tag and first-partition header (RFC 6386, sections 9.1 to
// 9.6). `qp` is written only on success. Reads nothing outside
// [buf, buf + length); keeps no state. Failures are logged as warnings.
bool parseVp8Qp(const uint8_t* buf, size_t length, int* qp);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_VP8_HEADER_PARSER_H_
