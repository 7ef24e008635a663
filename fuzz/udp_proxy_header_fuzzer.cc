// Reads arbitrary datagrams as UDP-proxy datagrams: the header reader must
// stay inside the bytes, and a datagram it accepts must hand out exactly the
// bytes after the 10-byte header; the payload wrapped again for the same
// peer reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/net/socket/udp_proxy_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovix::commons::UdpProxyHeader header;
  bool ok = qovix::commons::readUdpProxyHeader(data, size, &header);
  if (ok != (size > qovix::commons::kProxyHeaderSize)) abort();
  if (!ok) return 0;
  if (header.payload != data + 10 || header.payloadLength != size - 10 || !header.peer.isIpv4())
    abort();
  qovix::commons::ProxyRecord record;
  record.proxyAddress = qovix::commons::makeSocketAddress("127.0.0.1", 9);
  record.connectionId = header.connectionId;
  if (!qovix::commons::isOwnProxyDatagram(record, record.proxyAddress, header)) abort();
  // Another session's id, or any other sender, is refused.
  qovix::commons::UdpProxyHeader other = header;
  other.connectionId = header.connectionId + 1;
  if (qovix::commons::isOwnProxyDatagram(record, record.proxyAddress, other)) abort();
  if (!qovix::commons::sameEndpoint(header.peer, record.proxyAddress) &&
      qovix::commons::isOwnProxyDatagram(record, header.peer, header))
    abort();
  qovix::commons::UdpProxyFraming framing;
  auto shared = std::make_shared<qovix::commons::ProxyRecord>(record);
  framing.setRecord(shared);
  qovix::commons::UdpProxyFraming::Outgoing out;
  uint32_t length = static_cast<uint32_t>(header.payloadLength);
  int wrapped = framing.wrap(header.peer, header.payload, length, &out);
  if ((wrapped == 0) != (length + 10 <= qovix::commons::kMaxProxiedDatagram)) abort();
  if (wrapped != 0) return 0;
  if (out.size != size || memcmp(out.bytes, data, size) != 0) abort();
  qovix::commons::UdpProxyHeader back;
  if (framing.unwrap(shared->proxyAddress, out.bytes, out.size, &back) !=
      qovix::commons::UdpProxyFraming::Incoming::kPayload)
    abort();
  return 0;
}
