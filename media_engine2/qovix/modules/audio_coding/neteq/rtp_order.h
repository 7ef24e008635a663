#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_RTP_ORDER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_RTP_ORDER_H_

// Wrap-around order of RTP timestamps as the jitter buffer compares them;
// sequence numbers use IsNewerSequenceNumber.

#include <cstdint>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/sequence_number_util.h"

namespace webrtc {

// `a` is newer than `b` when a - b, read as a signed 32-bit value, is
// positive, or exactly 0x80000000 with a > b.
inline bool IsNewerTimestamp(uint32_t a, uint32_t b) {
  const uint32_t forward = a - b;
  if (forward == 0x80000000u) return a > b;
  return a != b && forward < 0x80000000u;
}

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_RTP_ORDER_H_
