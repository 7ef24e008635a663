#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_PLI_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_PLI_H_

// Picture loss indication (PSFB FMT 1, RFC 4585 section 6.3.1): the common
// feedback only.

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/common_feedback.h"

namespace webrtc {
namespace rtcp {

class CommonHeader;

class Pli : public Psfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 1;

  // False (a warning) below 8 payload bytes; extra bytes are ignored.
  bool Parse(const CommonHeader& packet);

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_PLI_H_
