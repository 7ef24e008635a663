#include "sek_sdk/src/utils/net/proxy/proxy_messages.h"

#include <arpa/inet.h>

#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace commons {

void TcpProxyLoginRequest::marshalBody(Packer& out) const {
  out.putUint32(version).putString(sid).putString(ticket).putMap(details);
}
void TcpProxyLoginRequest::unmarshalBody(Unpacker& in) {
  version = in.getUint32();
  sid = in.getString();
  ticket = in.getString();
  in.getMap(details);
}

void TcpProxyJoinResponse::marshalBody(Packer& out) const { out.putUint32(code).putMap(details); }
void TcpProxyJoinResponse::unmarshalBody(Unpacker& in) {
  code = in.getUint32();
  in.getMap(details);
}

void TcpProxyCreateChannelRequest::marshalBody(Packer& out) const {
  out.putUint32(requestId).putUint8(channelType).putUint32(ip).putUint16(port);
}
void TcpProxyCreateChannelRequest::unmarshalBody(Unpacker& in) {
  requestId = in.getUint32();
  channelType = in.getUint8();
  ip = in.getUint32();
  port = in.getUint16();
}

void TcpProxyCreateChannelResponse::marshalBody(Packer& out) const {
  out.putUint32(requestId).putUint16(code).putUint16(linkId);
}
void TcpProxyCreateChannelResponse::unmarshalBody(Unpacker& in) {
  requestId = in.getUint32();
  code = in.getUint16();
  linkId = in.getUint16();
}

void TcpProxyReleaseLink::marshalBody(Packer& out) const { out.putUint16(linkId); }
void TcpProxyReleaseLink::unmarshalBody(Unpacker& in) { linkId = in.getUint16(); }

void TcpProxyLinkStatus::marshalBody(Packer& out) const {
  out.putUint16(linkId).putUint16(status).putString(detail);
}
void TcpProxyLinkStatus::unmarshalBody(Unpacker& in) {
  linkId = in.getUint16();
  status = in.getUint16();
  detail = in.getString();
}

void TcpProxyUdpPacket::marshalBody(Packer& out) const {
  out.putUint32(ip).putUint16(port).putUint16(linkId).putString(payload);
}
void TcpProxyUdpPacket::unmarshalBody(Unpacker& in) {
  ip = in.getUint32();
  port = in.getUint16();
  linkId = in.getUint16();
  payload = in.getString();
}

void TcpProxyTcpPacket::marshalBody(Packer& out) const { out.putUint16(linkId).putString(payload); }
void TcpProxyTcpPacket::unmarshalBody(Unpacker& in) {
  linkId = in.getUint16();
  payload = in.getString();
}

void TcpProxyPing::marshalBody(Packer& out) const { out.putUint64(timestamp); }
void TcpProxyPing::unmarshalBody(Unpacker& in) { timestamp = in.getUint64(); }

void UdpProxyLoginRequest::marshalBody(Packer& out) const {
  out.putUint32(version).putString(sid).putString(ticket).putString(appId).putMap(details);
}
void UdpProxyLoginRequest::unmarshalBody(Unpacker& in) {
  version = in.getUint32();
  sid = in.getString();
  ticket = in.getString();
  appId = in.getString();
  in.getMap(details);
}

void UdpProxyLoginResponse::marshalBody(Packer& out) const {
  out.putUint32(code).putUint32(connectionId).putMap(details);
}
void UdpProxyLoginResponse::unmarshalBody(Unpacker& in) {
  code = in.getUint32();
  connectionId = in.getUint32();
  in.getMap(details);
}

void UdpProxyPing::marshalBody(Packer& out) const { out.putUint64(timestamp).putMap(details); }
void UdpProxyPing::unmarshalBody(Unpacker& in) {
  timestamp = in.getUint64();
  in.getMap(details);
}

bool ipv4ForProxy(const SocketAddress& address, uint32_t* ip, uint16_t* port) {
  if (!address.isIpv4()) return false;
  *ip = ntohl(address.ipv4().sin_addr.s_addr);
  *port = address.port();
  return true;
}

SocketAddress ipv4FromProxy(uint32_t ip, uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(ip);
  in.sin_port = htons(port);
  return SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&in), sizeof(in));
}

}  // namespace commons
}  // namespace qovix
