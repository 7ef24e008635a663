#include "media_engine2/webrtc/call/packet_receiver.h"

namespace webrtc {

bool IsRtcpPacket(const uint8_t* packet, size_t length) {
  if (packet == nullptr || length < 4) return false;
  if ((packet[0] >> 6) != 2) return false;
  const uint8_t type = packet[1];
  return type == 192 || type == 195 || (type >= 200 && type <= 207);
}

}  // namespace webrtc
