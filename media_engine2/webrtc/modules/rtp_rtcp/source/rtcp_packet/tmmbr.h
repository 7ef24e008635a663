#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TMMBR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TMMBR_H_

// Temporary maximum media bitrate request (RTPFB FMT 3, RFC 5104 section
// 4.2.1): the limits the sender of the message asks of each media sender.
// The media SSRC of the common feedback is 0 by the RFC.

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmb_item.h"

namespace webrtc {
namespace rtcp {

class Tmmbr : public TmmbItemList {
 public:
  static constexpr uint8_t kFeedbackMessageType = 3;

  // False (a warning) below 16 payload bytes or with a partial item. An item
  // whose bitrate overflows 64 bits fails the parse.
  bool Parse(const CommonHeader& packet);

  void AddTmmbr(const TmmbItem& item) { AddItem(item); }

  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TMMBR_H_
