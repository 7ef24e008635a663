// Reads arbitrary datagrams as UDP-proxy datagrams: the header reader must
// stay inside the bytes, and a datagram it accepts must hand out exactly the
// bytes after the 10-byte header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/net/socket/udp_proxy_header.h"
#include "sek_sdk/src/utils/net/socket/udp_server.h"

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
  return 0;
}
