#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H265_H265_COMMON_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H265_H265_COMMON_H_

#include <cstdint>

#include "media_engine2/webrtc/rtc_base/bit_buffer.h"

namespace webrtc {

enum H265NaluType : uint8_t {
  kH265TrailN = 0,
  kH265TrailR = 1,
  kH265BlaWLp = 16,
  kH265IdrWRadl = 19,
  kH265IdrNLp = 20,
  kH265Cra = 21,
  kH265Vps = 32,
  kH265Sps = 33,
  kH265Pps = 34,
  kH265Aud = 35,
  kH265PrefixSei = 39,
  kH265SuffixSei = 40,
  kH265Ap = 48,
  kH265Fu = 49,
};

// The type from the first byte of the 2-byte NAL unit header.
inline uint8_t h265NaluType(uint8_t header_byte) { return (header_byte >> 1) & 0x3F; }

// Scaling matrices of an SPS: 4 size classes x 6 matrices x 64 coefficients,
// and the DC values of the 16x16 and 32x32 classes.
struct H265ScalingList {
  uint8_t sl[4][6][64];
  uint8_t sl_dc[2][6];
};

namespace H265 {

// scaling_list_data() into `lists`; false (with an error line) on a failed
// read or an invalid value.
bool ParseScalingListData(H265ScalingList* lists, rtc::BitBuffer* reader);

}  // namespace H265
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H265_H265_COMMON_H_
