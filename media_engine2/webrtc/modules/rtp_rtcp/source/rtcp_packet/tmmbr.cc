#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbr.h"

namespace webrtc {
namespace rtcp {

bool Tmmbr::Parse(const CommonHeader& packet) {
  return ParseItems(packet, kCommonFeedbackLength + TmmbItem::kLength, "a TMMBR");
}

bool Tmmbr::Create(uint8_t* packet, size_t* index, size_t max_length,
                   PacketReadyCallback callback) const {
  return CreateItems(kFeedbackMessageType, packet, index, max_length, callback);
}

}  // namespace rtcp
}  // namespace webrtc
