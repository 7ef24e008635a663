#include "sek_sdk/src/utils/net/link/link.h"

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace commons {

const char* linkTypeName(uint32_t type) {
  static const char* const kNames[] = {"udp", "tcp", "udp-proxy", "udp-tcpproxy", "tcp-tcpproxy", "zorvat"};
  return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "";
}

bool isDatagramLinkType(uint32_t type) { return type <= 5 && ((45u >> type) & 1u) != 0; }

int framedMessageLength(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length <= 2) return 0;
  uint32_t frame = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8);
  if (frame < kFrameHeaderSize) return -1;
  if (frame > length) return 0;
  return static_cast<int>(frame);
}

int ILinkListener::onLinkData(ILink* link, const uint8_t* data, uint32_t length) {
  int frame = framedMessageLength(data, length);
  if (frame < 0) {
    commons::log(kLogWarning, "[link] damaged frame: length field %u", static_cast<unsigned>(data[0] | (data[1] << 8)));
    return frame;
  }
  if (frame == 0) return 0;
  uint16_t server_type = static_cast<uint16_t>(data[2] | (data[3] << 8));
  uint16_t uri = static_cast<uint16_t>(data[4] | (data[5] << 8));
  Unpacker unpacker(data, static_cast<uint16_t>(frame));
  unpacker.setPosition(2);
  onLinkPacket(link, unpacker, server_type, uri);
  return frame;
}

}  // namespace commons
}  // namespace qovix
