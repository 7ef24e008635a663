#include "sek_sdk/src/utils/net/socket/udp_proxy_header.h"

#include <netinet/in.h>

#include <cstring>

#include "sek_sdk/src/utils/net/net_result.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"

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

int UdpProxyFraming::wrap(const SocketAddress& to, const uint8_t* data, uint32_t length,
                          Outgoing* out) {
  uint32_t size = length + kProxyHeaderSize;
  if (size > kMaxProxiedDatagram) return kNetNoBufferSpace;
  if (!to.isIpv4()) return kNetInvalidArgument;
  frame_.resize(size);
  uint32_t id = record_->connectionId;
  memcpy(frame_.data(), &id, 4);
  memcpy(frame_.data() + 4, &to.ipv4().sin_addr, 4);
  memcpy(frame_.data() + 8, &to.ipv4().sin_port, 2);
  if (length > 0) memcpy(frame_.data() + kProxyHeaderSize, data, length);
  out->destination = record_->proxyAddress;
  out->bytes = frame_.data();
  out->size = size;
  return kNetOk;
}

UdpProxyFraming::Incoming UdpProxyFraming::unwrap(const SocketAddress& sender, const uint8_t* data,
                                                  uint32_t length, UdpProxyHeader* header) const {
  if (!readUdpProxyHeader(data, length, header)) return Incoming::kTooShort;
  return isOwnProxyDatagram(*record_, sender, *header) ? Incoming::kPayload : Incoming::kForeign;
}

}  // namespace commons
}  // namespace qovix
