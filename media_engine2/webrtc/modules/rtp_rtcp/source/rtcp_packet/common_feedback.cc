#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/common_feedback.h"

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"

namespace webrtc {
namespace rtcp {

void CommonFeedback::ParseCommonFeedback(const uint8_t* payload) {
  sender_ssrc_ = ReadBigEndian32(payload);
  media_ssrc_ = ReadBigEndian32(payload + 4);
}

void CommonFeedback::CreateCommonFeedback(uint8_t* payload) const {
  WriteBigEndian32(payload, sender_ssrc_);
  WriteBigEndian32(payload + 4, media_ssrc_);
}

}  // namespace rtcp
}  // namespace webrtc
