#include "sek_sdk/src/utils/net/socket/udp_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <event2/event.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/socket/packed_message.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/net/socket/udp_proxy_header.h"

namespace qovix {
namespace commons {
namespace {

constexpr uint32_t kIpUdpOverhead = 28;
// Datagrams read per readable event before the loop looks at other events,
// and per receive call.
constexpr int kReadsPerEvent = 64;
constexpr int kReadBatch = 16;
// A receive slot: at least this, and the MTU with this to spare (a proxy
// header among it).
constexpr uint32_t kMinSlotBytes = 4096;
constexpr uint32_t kSlotSlackBytes = 64;

}  // namespace

UdpSocket::~UdpSocket() {
  if (event_ != nullptr) event_free(event_);
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<UdpSocket> UdpSocket::create(NetworkEngine* engine, ReadableCallback on_readable,
                                             int family, std::string* ip, uint16_t* port,
                                             uint32_t attempts, bool bind_ip) {
  std::unique_ptr<UdpSocket> sock(new UdpSocket());
  sock->on_readable_ = std::move(on_readable);
  SocketAddress wanted;
  if (bind_ip) {
    wanted = makeSocketAddress(*ip, 0);
    if (wanted.family() != family) {
      commons::log(kLogError, "cannot bind a socket to '%s'", ip->c_str());
      return sock;
    }
  }
  int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    int err = errno;
    commons::log(kLogError, "create socket failed, err=%d '%s'", err, strerror(err));
    return sock;
  }
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  bool bound = false;
  uint32_t left = attempts;
  while (left > 0) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      in->sin_family = AF_INET;
      in->sin_port = htons(*port);
      if (bind_ip) in->sin_addr = wanted.ipv4().sin_addr;
      len = sizeof(sockaddr_in);
    } else if (family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(*port);
      if (bind_ip) in6->sin6_addr = wanted.ipv6().sin6_addr;
      len = sizeof(sockaddr_in6);
    } else {
      addr.ss_family = static_cast<sa_family_t>(family);
      len = sizeof(sockaddr);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      bound = true;
      break;
    }
    int err = errno;
    --left;
    commons::log(kLogWarning, "try %u to bind on port %u failed, err=%d '%s'", left, *port, err,
                 strerror(err));
    *port = static_cast<uint16_t>(*port + 1);
  }
  if (!bound) {
    ::close(fd);
    return sock;
  }
  sockaddr_storage bound_addr{};
  socklen_t bound_len = sizeof(bound_addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound_addr), &bound_len);
  SocketAddress local =
      SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&bound_addr), bound_len);
  *ip = sockaddrToIpText(local);
  *port = local.port();
  sock->fd_ = fd;
  sock->event_ =
      event_new(engine->base(), fd, EV_READ | EV_PERSIST, &UdpSocket::onEvent, sock.get());
  if (sock->event_ == nullptr || event_add(sock->event_, nullptr) != 0) {
    if (sock->event_ != nullptr) event_free(sock->event_);
    sock->event_ = nullptr;
  }
  return sock;
}

void UdpSocket::onEvent(int fd, short what, void* arg) {
  auto* self = static_cast<UdpSocket*>(arg);
  if (what == EV_READ) {
    if (self->on_readable_) self->on_readable_(fd);
  } else {
    commons::log(kLogWarning, "event_udp_callback, unexpected event %x",
                 static_cast<unsigned>(what));
  }
}

UdpServer::UdpServer(NetworkEngine* engine, ReceiveCallback on_receive, ErrorCallback on_error)
    : engine_(engine),
      on_receive_(std::move(on_receive)),
      on_error_(std::move(on_error)),
      buffer_(kBufferSize, 0),
      alive_(std::make_shared<bool>(true)) {}

UdpServer::~UdpServer() {
  returnPort();
  socket_.reset();
  alive_.reset();
}

void UdpServer::returnPort() {
  int family = addressFamily(local_address_);
  if (port_allocator_ && (family == AF_INET || family == AF_INET6)) {
    uint16_t port = local_address_.port();
    if (port != 0) port_allocator_->release(port);
  }
  local_address_ = SocketAddress();
}

void UdpServer::close() {
  returnPort();
  socket_.reset();
  fd_ = -1;
}

void UdpServer::setPortAllocator(std::shared_ptr<IPortAllocator> allocator) {
  port_allocator_ = std::move(allocator);
}

void UdpServer::setProxy(std::shared_ptr<ProxyRecord> record) {
  proxy_.setRecord(std::move(record));
}

void UdpServer::setCallbacks(ReceiveCallback on_receive, ErrorCallback on_error) {
  on_receive_ = std::move(on_receive);
  on_error_ = std::move(on_error);
}

bool UdpServer::open(int family, const std::string& local_ip, uint16_t port, uint32_t attempts) {
  if (engine_ == nullptr) return false;
  std::string ip = local_ip;
  bool from_pool = false;
  if (port == 0 && port_allocator_) {
    if (!port_allocator_->allocate(&port)) return false;
    from_pool = true;
  }
  uint16_t pool_port = port;
  socket_ = UdpSocket::create(
      engine_, [this](int fd) { onReadable(fd); }, family, &ip, &port, attempts, bind_local_ip_);
  if (!socket_->valid()) {
    // A pooled port that could not be bound goes back at once.
    if (from_pool) port_allocator_->release(pool_port);
    fd_ = -1;
    socket_.reset();
    local_address_ = SocketAddress();
    return false;
  }
  fd_ = socket_->fd();
  if (from_pool && port != pool_port) {
    // Only one attempt is made with a pooled port, so this does not happen;
    // keep the books right if it ever does.
    port_allocator_->release(pool_port);
  }
  local_address_ = makeSocketAddress(ip, port);
  if (addressFamily(local_address_) != family) {
    sockaddr_storage any{};
    any.ss_family = static_cast<sa_family_t>(family);
    if (family == AF_INET) reinterpret_cast<sockaddr_in*>(&any)->sin_port = htons(port);
    if (family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&any)->sin6_port = htons(port);
    socklen_t len = family == AF_INET    ? sizeof(sockaddr_in)
                    : family == AF_INET6 ? sizeof(sockaddr_in6)
                                         : 0;
    local_address_ = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&any), len);
  }
  return true;
}

void UdpServer::onReadable(int fd) {
  std::weak_ptr<bool> alive = alive_;
  // A copy: the receiver may destroy the server, and with it on_receive_.
  ReceiveCallback receive = on_receive_;
  // Each slot holds a datagram of the MTU and a proxy header with room to
  // spare; a longer one is cut, but its real length is reported and it is
  // dropped as over the MTU.
  const uint32_t slot = std::max<uint32_t>(kMinSlotBytes, mtu_ + kSlotSlackBytes);
  if (buffer_.size() < static_cast<size_t>(slot) * kReadBatch) {
    buffer_.assign(static_cast<size_t>(slot) * kReadBatch, 0);
  }
  // One datagram of `length` bytes (its real length); false once the server
  // is gone or its socket is not `fd` any more.
  auto deliver = [&](const sockaddr_storage& from, socklen_t from_len, const uint8_t* data,
                     uint32_t length) {
    engine_->countReceived(length + kIpUdpOverhead);
    if (length <= 2) {
      commons::log(kLogWarning, "udp server received %u bytes, too short", length);
      return true;
    }
    if (length > slot) {
      // Cut by its slot, so far over the MTU: nothing of it is read.
      commons::log(kLogWarning, "udp_server receive %u packet > MTU, dismiss", length);
      engine_->countDropped();
      return true;
    }
    SocketAddress sender =
        SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&from), from_len);
    const uint8_t* payload = data;
    if (proxy_.active()) {
      UdpProxyHeader header;
      UdpProxyFraming::Incoming incoming = proxy_.unwrap(sender, data, length, &header);
      if (incoming == UdpProxyFraming::Incoming::kTooShort) return true;
      // Only the proxy server, speaking for our session, may name a peer.
      if (incoming == UdpProxyFraming::Incoming::kForeign) {
        engine_->countDropped();
        return true;
      }
      sender = header.peer;
      payload = header.payload;
      length = static_cast<uint32_t>(header.payloadLength);
    }
    if (length > mtu_) {
      commons::log(kLogWarning, "udp_server receive %u packet > MTU, dismiss", length);
      engine_->countDropped();
      return true;
    }
    if (!receive) return true;
    bool handled = receive(this, sender, payload, length);
    if (alive.expired()) return false;
    if (!handled) engine_->countUnhandled();
    // Closed or reopened by the callback: what is left of the batch was read
    // from the old socket.
    return socket_ != nullptr && socket_->fd() == fd;
  };
  mmsghdr messages[kReadBatch];
  iovec vectors[kReadBatch];
  sockaddr_storage from[kReadBatch];
  int read = 0;
  while (read < kReadsPerEvent) {
    // Several datagrams per system call: a busy socket otherwise pays one
    // call per datagram and one more to find it empty.
    const int want = std::min(kReadBatch, kReadsPerEvent - read);
    for (int i = 0; i < want; ++i) {
      vectors[i].iov_base = buffer_.data() + static_cast<size_t>(i) * slot;
      vectors[i].iov_len = slot;
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_name = &from[i];
      messages[i].msg_hdr.msg_namelen = sizeof(from[i]);
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int count = recvmmsg(fd, messages, static_cast<unsigned>(want), MSG_TRUNC, nullptr);
    if (count < 0) {
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
      commons::log(kLogWarning, "failed to receive data on udp %p, err=%d '%s'. socket closed",
                   static_cast<void*>(this), err, strerror(err));
      if (on_error_) {
        on_error_(this, err);
      } else {
        close();
      }
      return;
    }
    for (int i = 0; i < count; ++i) {
      // Nothing of the server is touched once it is gone.
      if (!deliver(from[i], messages[i].msg_hdr.msg_namelen,
                   static_cast<const uint8_t*>(vectors[i].iov_base), messages[i].msg_len)) {
        return;
      }
    }
    read += count;
    // Fewer than asked for: the socket is empty for now.
    if (count < want) return;
  }
}

int UdpServer::sendTo(const SocketAddress& to, const uint8_t* data, uint32_t length) {
  if (length > mtu_) return kNetTooBig;
  if (fd_ < 0) return kNetFailed;
  SocketAddress destination = to;
  const uint8_t* bytes = data;
  uint32_t size = length;
  if (proxy_.active()) {
    UdpProxyFraming::Outgoing framed;
    int result = proxy_.wrap(to, data, length, &framed);
    if (result != kNetOk) return result;
    destination = framed.destination;
    bytes = framed.bytes;
    size = framed.size;
  }
  sockaddr_storage addr{};
  socklen_t addr_len = toSockaddr(destination, &addr);
  ssize_t sent = sendto(fd_, bytes, size, 0, reinterpret_cast<sockaddr*>(&addr), addr_len);
  if (sent >= 0) {
    engine_->countSent(size + kIpUdpOverhead);
    return kNetOk;
  }
  int err = errno;
  commons::log(kLogDebug, "send datagram failed %d on socket %u to %s", err,
               static_cast<unsigned>(fd_), maskedAddressText(to).c_str());
  switch (err) {
    case EADDRNOTAVAIL:
    case ENETUNREACH:
    case EHOSTUNREACH:
      return kNetAddressUnavailable;
    case ENOBUFS:
      return kNetNoBufferSpace;
    default:
      return kNetFailed;
  }
}

int UdpServer::sendMessage(const SocketAddress& to, const PackableMessage& message,
                           uint16_t* length) {
  std::vector<uint8_t> bytes;
  packMessage(message, &bytes);
  if (length != nullptr) *length = static_cast<uint16_t>(bytes.size());
  return sendTo(to, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void UdpServer::sendMessage(const SocketAddress& to, const PackableMessage& message) {
  sendMessage(to, message, nullptr);
}

int UdpServer::setBufferSize(int bytes) {
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) != 0) {
    int err = errno;
    commons::log(kLogError, "set_socket_buffer_size error: setsockopt rx buffer to %d, err=%d '%s'",
                 bytes, err, strerror(err));
    return -err;
  }
  if (setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)) != 0) {
    int err = errno;
    commons::log(kLogError, "set_socket_buffer_size error: setsockopt tx buffer to %d, err=%d '%s'",
                 bytes, err, strerror(err));
    return -err;
  }
  return kNetOk;
}

}  // namespace commons
}  // namespace qovix
