#include "media_engine2/webrtc/modules/rtp_rtcp/source/compound_packet.h"

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {
namespace rtcp {

CompoundPacket::CompoundPacket() = default;
CompoundPacket::~CompoundPacket() = default;

void CompoundPacket::Append(const RtcpPacket* packet) {
  RTC_CHECK(packet);
  appended_packets_.push_back(packet);
}

size_t CompoundPacket::BlockLength() const {
  size_t length = 0;
  for (const RtcpPacket* packet : appended_packets_) length += packet->BlockLength();
  return length;
}

bool CompoundPacket::Create(uint8_t* packet, size_t* index, size_t max_length,
                            PacketReadyCallback callback) const {
  for (const RtcpPacket* appended : appended_packets_) {
    if (!appended->Create(packet, index, max_length, callback)) return false;
  }
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
