#ifndef SEK_SDK_SRC_UTILS_NET_SOCKET_UDP_PROXY_HEADER_H_
#define SEK_SDK_SRC_UTILS_NET_SOCKET_UDP_PROXY_HEADER_H_

// The 10-byte header that wraps every datagram exchanged with the UDP cloud
// proxy: u32 connection id (native byte order, as the proxy expects it), the
// real peer's IPv4 address (4 bytes, network order) and port (2 bytes,
// network order), then the payload.

#include <cstddef>
#include <cstdint>

#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace commons {

struct ProxyRecord;

struct UdpProxyHeader {
  uint32_t connectionId = 0;
  SocketAddress peer;  // IPv4
  const uint8_t* payload = nullptr;
  size_t payloadLength = 0;
};

// Reads the header of a datagram; false when it is too short to carry a
// payload byte after the header.
bool readUdpProxyHeader(const uint8_t* data, size_t length, UdpProxyHeader* out);

// True when a datagram that arrived from `sender` with this header belongs
// to the proxy session of `record`: it came from the proxy server itself and
// names our connection id. Anything else must be dropped, so that no other
// host can pose as a peer or disturb the session.
bool isOwnProxyDatagram(const ProxyRecord& record, const SocketAddress& sender,
                        const UdpProxyHeader& header);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_SOCKET_UDP_PROXY_HEADER_H_
