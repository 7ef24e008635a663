#ifndef SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_MESSAGES_H_
#define SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_MESSAGES_H_

// Wire messages of the two cloud proxies. Server type 5 is the TCP proxy
// (one stream carrying logins, channel requests and tunnelled bytes); server
// type 6 is the UDP proxy's own control messages. Integers little-endian,
// texts and payloads as u16 length and bytes, maps as u16 count and
// {u32 key, text} entries. IPv4 addresses travel as a u32 whose most
// significant byte is the first octet, ports as plain u16 numbers.

#include <cstdint>
#include <map>
#include <string>

#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace commons {

constexpr uint16_t kTcpProxyServerType = 5;
constexpr uint16_t kUdpProxyServerType = 6;

enum TcpProxyUri : uint16_t {
  kTcpProxyLoginUri = 1,
  kTcpProxyJoinResponseUri = 2,
  kTcpProxyCreateChannelUri = 3,
  kTcpProxyCreateChannelResponseUri = 4,
  kTcpProxyReleaseLinkUri = 5,
  kTcpProxyLinkStatusUri = 6,
  kTcpProxyUdpPacketUri = 7,
  kTcpProxyTcpPacketUri = 8,
  kTcpProxyPingUri = 9,
  kTcpProxyPongUri = 10,
};

enum UdpProxyUri : uint16_t {
  kUdpProxyLoginUri = 1,
  kUdpProxyLoginResponseUri = 2,
  kUdpProxyResetUri = 3,
  kUdpProxyPingUri = 4,
  kUdpProxyPongUri = 5,
  kUdpProxyQuitUri = 6,
};

// Channel types of a create-channel request.
constexpr uint8_t kTcpProxyChannelTcp = 1;
constexpr uint8_t kTcpProxyChannelUdp = 2;

// The largest payloads whose frames still fit the u16 frame length.
constexpr size_t kMaxTcpProxyUdpPayload = 65535 - 16;
constexpr size_t kMaxTcpProxyTcpPayload = 65535 - 10;

using ProxyDetails = std::map<uint32_t, std::string>;

class TcpProxyLoginRequest : public PackableMessage {
 public:
  TcpProxyLoginRequest() : PackableMessage(kTcpProxyServerType, kTcpProxyLoginUri) {}
  uint32_t version = 1;
  std::string sid;
  std::string ticket;
  ProxyDetails details;

 protected:
  void marshalBody(Packer& out) const override;
  void unmarshalBody(Unpacker& in) override;
};

class TcpProxyJoinResponse : public PackableMessage {
 public:
  TcpProxyJoinResponse() : PackableMessage(kTcpProxyServerType, kTcpProxyJoinResponseUri) {}
  uint32_t code = 0;
  ProxyDetails details;

 protected:
  void marshalBody(Packer& out) const override;
  void unmarshalBody(Unpacker& in) override;
};

class TcpProxyCreateChannelRequest : public PackableMessage {
 public:
  TcpProxyCreateChannelRequest()
      : PackableMessage(kTcpProxyServerType, kTcpProxyCreateChannelUri) {}
  uint32_t requestId = 0;
  uint8_t channelType = 0;
  uint32_t ip = 0;
  uint16_t port = 0;

 protected:
  void marshalBody(Packer& out) const override;
  void unmarshalBody(Unpacker& in) override;
};

class TcpProxyCreateChannelResponse : public PackableMessage {
 public:
  TcpProxyCreateChannelResponse()
      : PackableMessage(kTcpProxyServerType, kTcpProxyCreateChannelResponseUri) {}
  uint32_t requestId = 0;
  uint16_t code = 0;
  uint16_t linkId = 0;

 protected:
  void marshalBody(Packer& out) const override;
  void unmarshalBody(Unpacker& in) override;
};

class TcpProxyReleaseLink : public PackableMessage {
 public:
  TcpProxyReleaseLink() : PackableMessage(kTcpProxyServerType, kTcpProxyReleaseLinkUri) {}
  uint16_t linkId = 0;

 protected:
  void marshalBody(Packer& out) const override;
  void unmarshalBody(Unpacker& in) override;
};

class TcpProxyLinkStatus : public PackableMessage {
 public:
  TcpProxyLinkStatus() : PackableMessage(kTcpProxyServerType, kTcpProxyLinkStatusUri) {}
  uint16_t linkId = 0;
  uint16_t status = 0;
  std::string detail;

 protected:
  void marshalBody(Packer& out) const override;
  void unmarshalBody(Unpacker& in) override;
};

class TcpProxyUdpPacket : public PackableMessage {
 public:
  TcpProxyUdpPacket() : PackableMessage(kTcpProxyServerType, kTcpProxyUdpPacketUri) {}
  uint32_t ip = 0;
  uint16_t port = 0;
  uint16_t linkId = 0;
  std::string payload;

 protected:
  void marshalBody(Packer& out) const override;
  void unmarshalBody(Unpacker& in) override;
};

class TcpProxyTcpPacket : public PackableMessage {
 public:
  TcpProxyTcpPacket() : PackableMessage(kTcpProxyServerType, kTcpProxyTcpPacketUri) {}
  uint16_t linkId = 0;
  std::string payload;

 protected:
  void marshalBody(Packer& out) const override;
  void unmarshalBody(Unpacker& in) override;
};

// Ping and pong share one layout: the sender's monotonic ms, echoed back.
class TcpProxyPing : public PackableMessage {
 public:
  TcpProxyPing() : PackableMessage(kTcpProxyServerType, kTcpProxyPingUri) {}
  uint64_t timestamp = 0;

 protected:
  TcpProxyPing(uint16_t uri) : PackableMessage(kTcpProxyServerType, uri) {}
  void marshalBody(Packer& out) const override;
  void unmarshalBody(Unpacker& in) override;
};

class TcpProxyPong : public TcpProxyPing {
 public:
  TcpProxyPong() : TcpProxyPing(kTcpProxyPongUri) {}
};

class UdpProxyLoginRequest : public PackableMessage {
 public:
  UdpProxyLoginRequest() : PackableMessage(kUdpProxyServerType, kUdpProxyLoginUri) {}
  uint32_t version = 1;
  std::string sid;
  std::string ticket;
  std::string appId;
  ProxyDetails details;

 protected:
  void marshalBody(Packer& out) const override;
  void unmarshalBody(Unpacker& in) override;
};

// Login response and reset share one layout.
class UdpProxyLoginResponse : public PackableMessage {
 public:
  UdpProxyLoginResponse() : PackableMessage(kUdpProxyServerType, kUdpProxyLoginResponseUri) {}
  uint32_t code = 0;
  uint32_t connectionId = 0;
  ProxyDetails details;

 protected:
  explicit UdpProxyLoginResponse(uint16_t uri) : PackableMessage(kUdpProxyServerType, uri) {}
  void marshalBody(Packer& out) const override;
  void unmarshalBody(Unpacker& in) override;
};

class UdpProxyReset : public UdpProxyLoginResponse {
 public:
  UdpProxyReset() : UdpProxyLoginResponse(kUdpProxyResetUri) {}
};

// Ping and pong share one layout.
class UdpProxyPing : public PackableMessage {
 public:
  UdpProxyPing() : PackableMessage(kUdpProxyServerType, kUdpProxyPingUri) {}
  uint64_t timestamp = 0;
  ProxyDetails details;

 protected:
  explicit UdpProxyPing(uint16_t uri) : PackableMessage(kUdpProxyServerType, uri) {}
  void marshalBody(Packer& out) const override;
  void unmarshalBody(Unpacker& in) override;
};

class UdpProxyPong : public UdpProxyPing {
 public:
  UdpProxyPong() : UdpProxyPing(kUdpProxyPongUri) {}
};

class UdpProxyQuit : public HeaderOnlyMessage {
 public:
  UdpProxyQuit() : HeaderOnlyMessage(kUdpProxyServerType, kUdpProxyQuitUri) {}
};

// An IPv4 socket address as the proxies carry it (the u32 with the first
// octet most significant, the port number); false for other families.
class SocketAddress;
bool ipv4ForProxy(const SocketAddress& address, uint32_t* ip, uint16_t* port);
SocketAddress ipv4FromProxy(uint32_t ip, uint16_t port);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_MESSAGES_H_
