#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_SEQUENCE_NUMBER_UTIL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_SEQUENCE_NUMBER_UTIL_H_

#include <cstdint>

namespace webrtc {

// 16-bit RTP sequence-number order: `a` is newer than `b` when (a - b) mod
// 65536 is below 0x8000 and a != b, or exactly 0x8000 with a > b.
inline bool IsNewerSequenceNumber(uint16_t a, uint16_t b) {
  const uint16_t forward = static_cast<uint16_t>(a - b);
  if (forward == 0x8000) return a > b;
  return a != b && forward < 0x8000;
}

// Extends 16-bit sequence numbers to 64 bits. The first number is taken as
// is; a later one moves forward across a wrap when it is newer, and backward
// across a wrap only when the result stays at 0 or above.
class SequenceNumberUnwrapper {
 public:
  int64_t Unwrap(uint16_t sequence_number) {
    if (last_ < 0) {
      last_ = sequence_number;
      return last_;
    }
    const uint16_t cropped_last = static_cast<uint16_t>(last_);
    int64_t delta = static_cast<int64_t>(sequence_number) - cropped_last;
    if (IsNewerSequenceNumber(sequence_number, cropped_last)) {
      if (delta < 0) delta += 1 << 16;
    } else if (delta > 0 && last_ + delta - (1 << 16) >= 0) {
      delta -= 1 << 16;
    }
    last_ += delta;
    return last_;
  }

 private:
  int64_t last_ = -1;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_SEQUENCE_NUMBER_UTIL_H_
