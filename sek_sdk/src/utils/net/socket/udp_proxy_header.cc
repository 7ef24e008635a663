#include "sek_sdk/src/utils/net/socket/udp_proxy_header.h"

#include <netinet/in.h>

#include <cstring>

#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/net/socket/udp_server.h"

namespace qovix {
namespace commons {

bool readUdpProxyHeader(const uint8_t* data, size_t length, UdpProxyHeader* out) {
  if (data == nullptr || out == nullptr || length <= kProxyHeaderSize) return false;
  memcpy(&out->connectionId, data, 4);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  memcpy(&in.sin_addr, data + 4, 4);
  memcpy(&in.sin_port, data + 8, 2);
  out->peer = SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&in), sizeof(in));
  out->payload = data + kProxyHeaderSize;
  out->payloadLength = length - kProxyHeaderSize;
  return true;
}

bool isOwnProxyDatagram(const ProxyRecord& record, const SocketAddress& sender,
                        const UdpProxyHeader& header) {
  return sameEndpoint(sender, record.proxyAddress) && header.connectionId == record.connectionId;
}

}  // namespace commons
}  // namespace qovix
