#include "sek_sdk/src/utils/net/link/link.h"

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/packer/packable_message.h"

namespace qovix {
namespace commons {

const char* linkTypeName(uint32_t type) {
  static const char* const kNames[] = {"udp",          "tcp",          "udp-proxy",
                                       "udp-tcpproxy", "tcp-tcpproxy", "zorvat"};
  return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "";
}

bool isDatagramLinkType(uint32_t type) { return type <= 5 && ((45u >> type) & 1u) != 0; }

size_t ILink::sendDataBatch(OutgoingDatagram* datagrams, size_t count) {
  size_t sent = 0;
  for (size_t i = 0; i < count; ++i) {
    datagrams[i].result = sendData(datagrams[i].data, datagrams[i].length);
    if (datagrams[i].result == kNetOk) ++sent;
  }
  return sent;
}

int ILinkListener::onLinkData(ILink* link, const uint8_t* data, uint32_t length) {
  int consumed =
      readFrame(data, length, [this, link](Unpacker& unpacker, uint16_t server_type, uint16_t uri) {
        onLinkPacket(link, unpacker, server_type, uri);
      });
  if (consumed == kFrameMalformed) {
    commons::log(kLogWarning, "[link] damaged frame: length field %u",
                 static_cast<unsigned>(data[0] | (data[1] << 8)));
  }
  return consumed;
}

}  // namespace commons
}  // namespace qovix
