#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_RAPID_RESYNC_REQUEST_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_RAPID_RESYNC_REQUEST_H_

// Rapid resynchronisation request (RTPFB FMT 5, RFC 6051 section 7): the
// common feedback only.

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/common_feedback.h"

namespace webrtc {
namespace rtcp {

class CommonHeader;

class RapidResyncRequest : public Rtpfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 5;

  // False (a warning) unless the payload is exactly 8 bytes.
  bool Parse(const CommonHeader& packet);

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_RAPID_RESYNC_REQUEST_H_
