#ifndef SEK_SDK_SRC_UTILS_NET_SOCKET_UDP_SERVER_H_
#define SEK_SDK_SRC_UTILS_NET_SOCKET_UDP_SERVER_H_

// The sockets of the network layer: the UDP server (this header) with its port
// pools (port_allocator.h) and receive offload (udp_coalesced.h), the TCP
// client (tcp_client.h) with stream reassembly (stream_buffer.h), SOCKS5
// (socks5.h) and the UDP proxy header (udp_proxy_header.h). Each runs on the
// worker of its engine.
//
// The SDK's datagram endpoint: one UDP socket bound on a worker's engine,
// receiving into a buffer of its own, with an optional port pool and an
// optional UDP cloud-proxy record that wraps every datagram in a 10-byte
// header naming the real peer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/net_result.h"
#include "sek_sdk/src/utils/net/outgoing_datagram.h"
#include "sek_sdk/src/utils/net/socket/port_allocator.h"
#include "sek_sdk/src/utils/net/socket/udp_proxy_header.h"
#include "sek_sdk/src/utils/packer/packer.h"

struct event;
struct mmsghdr;

namespace qovix {
namespace commons {

class NetworkEngine;
class PackableMessage;

// A bound non-blocking datagram socket with a persistent read event on an
// engine.
// Thread: the engine's thread owns it.
class UdpSocket {
 public:
  using ReadableCallback = std::function<void(int fd)>;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Makes the socket and binds it to the family's wildcard address from
  // `*port` on, trying `attempts` ports in turn. `*ip` and `*port` become the
  // bound address. The result has no event (valid() false) on failure.
  // With `bind_ip` the socket binds to `*ip` instead, which must be an
  // address of `family`.
  static std::unique_ptr<UdpSocket> create(NetworkEngine* engine, ReadableCallback on_readable,
                                           int family, std::string* ip, uint16_t* port,
                                           uint32_t attempts, bool bind_ip = false);
  bool valid() const { return event_ != nullptr; }
  int fd() const { return fd_; }

 private:
  UdpSocket() = default;
  static void onEvent(int fd, short what, void* arg);

  struct event* event_ = nullptr;
  int fd_ = -1;
  ReadableCallback on_readable_;
};

// Thread: its engine's thread owns it: every call and callback happens there.
class UdpServer {
 public:
  // True when the datagram was handled.
  using ReceiveCallback = std::function<bool(UdpServer* server, const SocketAddress& from,
                                             const uint8_t* data, uint32_t length)>;
  using ErrorCallback = std::function<void(UdpServer* server, int error)>;

  static constexpr uint32_t kDefaultMtu = 1500;

  UdpServer(NetworkEngine* engine, ReceiveCallback on_receive, ErrorCallback on_error);
  virtual ~UdpServer();
  UdpServer(const UdpServer&) = delete;
  UdpServer& operator=(const UdpServer&) = delete;

  virtual void close();
  virtual void setPortAllocator(std::shared_ptr<IPortAllocator> allocator);
  // Wraps datagrams for the proxy while a record is set.
  virtual void setProxy(std::shared_ptr<ProxyRecord> record);
  virtual void setCallbacks(ReceiveCallback on_receive, ErrorCallback on_error);
  virtual bool open(int family, const std::string& local_ip, uint16_t port, uint32_t attempts);
  virtual void sendMessage(const SocketAddress& to, const PackableMessage& message);
  // Packs the message and sends it as sendTo() does (kNetTooBig, nothing
  // sent, for one too big to pack); `length`, when given, receives the
  // packed length.
  virtual int sendMessage(const SocketAddress& to, const PackableMessage& message,
                          uint16_t* length);
  // A network result (net_result.h): kNetOk; kNetTooBig over the MTU;
  // kNetFailed while closed or for a refused send; kNetNoBufferSpace when the
  // system has no buffer space or a proxied frame would pass 2048 bytes;
  // kNetAddressUnavailable when the destination is unreachable;
  // kNetInvalidArgument for a proxied send to a destination that is not IPv4.
  virtual int sendTo(const SocketAddress& to, const uint8_t* data, uint32_t length);
  // Sends each datagram to `to` as sendTo() does (the MTU check, the proxy
  // framing, the counters), several per system call. Each datagram's result
  // is what sendTo() would have answered for it: one the system refused
  // carries that refusal and the rest are still sent, in order. The number
  // that left.
  // Runs of equal datagrams go as one message the kernel cuts apart
  // (segmentation offload) where the kernel supports it, found at open();
  // a run the kernel refuses goes again one datagram per message, and a
  // refusal that means no support turns the offload off for the socket.
  virtual size_t sendBatchTo(const SocketAddress& to, OutgoingDatagram* datagrams, size_t count);
  // Allows the offload (the default) or keeps every datagram a message.
  void setSegmentOffload(bool allowed) { segment_offload_allowed_ = allowed; }
  bool segmentOffload() const { return segment_offload_allowed_ && segment_offload_supported_; }
  // From the next open() on, lets the kernel hand several datagrams of one
  // sender over as one message (receive offload, UDP_GRO), which the server
  // cuts apart again: each datagram still reaches the receive callback on
  // its own, with the checks, proxy handling and counters of any other.
  // Allowed by default; the receive buffer is then 512 KiB (eight slots of
  // 64 KiB) instead of 64 KiB.
  void setReceiveOffload(bool allowed) { receive_offload_allowed_ = allowed; }
  // Whether the open socket has it.
  bool receiveOffload() const { return receive_offload_; }
  virtual SocketAddress localAddress() const { return local_address_; }
  virtual bool isOpen() const { return socket_ != nullptr; }
  // Sets the receive and send buffer sizes: kNetOk, or the negated error
  // number of the failed setsockopt (kNetNoBufferSpace among them).
  virtual int setBufferSize(int bytes);
  virtual void setMtu(uint32_t mtu) { mtu_ = mtu; }
  // From the next open() on, binds to the local IP open() is given (a
  // loopback-only listener) instead of the family's wildcard address.
  void setBindToLocalIp(bool bind) { bind_local_ip_ = bind; }
  virtual int socketHandle() const { return fd_; }

  uint32_t mtu() const { return mtu_; }

 protected:
  // The system call of sendBatchTo(): sendmmsg(2) (tests put refusals and
  // partial sends in its place).
  virtual int sendDatagramBatch(int fd, mmsghdr* messages, unsigned count);

 private:
  void onReadable(int fd);
  void returnPort();
  // The result of a send the system refused with `err`.
  int sendFailure(int err, const SocketAddress& to) const;

  NetworkEngine* engine_;
  std::unique_ptr<UdpSocket> socket_;
  int fd_ = -1;
  ReceiveCallback on_receive_;
  ErrorCallback on_error_;
  // The receive slots; not cleared: only what the kernel wrote is read.
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffer_size_ = 0;
  SocketAddress local_address_;
  UdpProxyFraming proxy_;
  // The framed datagrams of a proxied batch send.
  std::vector<uint8_t> batch_frames_;
  // What sendMessage() packs into, kept from message to message.
  Packer send_packer_;
  bool segment_offload_allowed_ = true;
  bool segment_offload_supported_ = false;
  bool receive_offload_allowed_ = true;
  bool receive_offload_ = false;
  std::shared_ptr<IPortAllocator> port_allocator_;
  uint32_t mtu_ = kDefaultMtu;
  bool bind_local_ip_ = false;
  // Lets the receive loop notice that a callback destroyed the server.
  std::shared_ptr<bool> alive_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_SOCKET_UDP_SERVER_H_
