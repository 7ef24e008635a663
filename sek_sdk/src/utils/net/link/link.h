#ifndef SEK_SDK_SRC_UTILS_NET_LINK_LINK_H_
#define SEK_SDK_SRC_UTILS_NET_LINK_LINK_H_

// Links: one path to one server address, datagram (udp_link.h) or stream
// (tcp_link.h, TLS inside when asked), or through the universal transport (made
// by the maker the transport registers). The link factory (link_factory.h)
// makes them and keeps the cloud-proxy state; a link manager (link_manager.h)
// keeps one owner's links. A link lives on its owner's worker.
//
// A link is one path to one server address (a UDP socket shared by peer, a
// TCP or TLS stream, a channel through a cloud proxy, a universal-transport
// connection). Links tell their owner, an ILinkListener, when they come up or
// fail and hand it the bytes they receive; the listener's default cuts those
// bytes into framed server messages.

#include <cstdint>
#include <memory>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/net_result.h"
#include "sek_sdk/src/utils/net/outgoing_datagram.h"

namespace qovix {
namespace commons {

class ILinkListener;
class PackableMessage;
class Unpacker;

enum LinkType : uint32_t {
  kLinkUdp = 0,
  kLinkTcp = 1,
  kLinkUdpProxy = 2,
  kLinkUdpTcpProxy = 3,
  kLinkTcpTcpProxy = 4,
  kLinkZorvat = 5,
};

// "udp", "tcp", "udp-proxy", "udp-tcpproxy", "tcp-tcpproxy", "zorvat"; "" above.
const char* linkTypeName(uint32_t type);
// True for udp, udp-proxy, udp-tcpproxy and zorvat.
bool isDatagramLinkType(uint32_t type);

// What socketHandle() answers for a link without a socket.
constexpr int kNoSocketHandle = -1;

// Used only on the worker that carries it. Destroy it with release(), never
// with delete: a link called from inside its own callback goes later.
class ILink {
 public:
  virtual bool connect(const SocketAddress& remote) = 0;
  // Connects carrying the first bytes in the opening; false when the link
  // kind cannot.
  virtual bool connectWithData(const SocketAddress& remote, const std::vector<uint8_t>& data) = 0;
  // Network results (net_result.h): kNetOk, kNetFailed while not connected,
  // or what the link's socket answered (see UdpServer::sendTo and
  // TcpClient::sendData).
  virtual int sendMessage(const PackableMessage& message) = 0;
  virtual int sendData(const uint8_t* data, uint32_t length) = 0;
  // Sends each datagram as sendData() would, in order, and sets its result
  // to what sendData() would have answered; the number sent. UDP links send
  // several per system call; the default sends them one by one.
  virtual size_t sendDataBatch(OutgoingDatagram* datagrams, size_t count);
  // Activity time-out of stream links; datagram links ignore it.
  virtual void setTimeout(int seconds) = 0;
  virtual bool isConnected() const = 0;
  virtual SocketAddress remoteAddress() const = 0;
  virtual LinkType linkType() const = 0;
  // The underlying socket's descriptor or id, kNoSocketHandle when none.
  virtual int socketHandle() const = 0;
  virtual void release() = 0;
  virtual void setListener(ILinkListener* listener) = 0;
  virtual ~ILink() = default;
};

// How an owner holds a link: letting go of it calls release().
struct LinkReleaser {
  void operator()(ILink* link) const { link->release(); }
};
using LinkPtr = std::unique_ptr<ILink, LinkReleaser>;

// Reasons of onLinkError: a socket error of the link itself; a proxy link's
// channel closed, its proxy client destroyed, or its proxy reset.
constexpr int kLinkErrorSocket = 0;
constexpr int kLinkErrorChannelClosed = 1;
constexpr int kLinkErrorProxyDestroyed = 2;
constexpr int kLinkErrorProxyReset = 3;

// Implemented by every link owner; called on the links' worker.
class ILinkListener {
 public:
  virtual ~ILinkListener() = default;
  // The link came up (true) or a stream closed or failed to connect (false).
  virtual void onLinkConnected(ILink* link, bool connected) = 0;
  // The link failed; owners remove it from their manager.
  virtual void onLinkError(ILink* link, int reason) = 0;
  // Received bytes; answers how many were consumed: 0 while a record is
  // incomplete, negative when the bytes cannot be a record of the protocol.
  // The default cuts one framed message (u16 length, u16 server type, u16
  // uri, body) and hands it to onLinkPacket.
  virtual int onLinkData(ILink* link, const uint8_t* data, uint32_t length);
  // One framed message; the unpacker covers exactly that message and is
  // positioned after its length field.
  virtual void onLinkPacket(ILink* link, Unpacker& unpacker, uint16_t server_type,
                            uint16_t uri) = 0;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_LINK_LINK_H_
