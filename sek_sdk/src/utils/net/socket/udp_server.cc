#include "sek_sdk/src/utils/net/socket/udp_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <event2/event.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/net/socket/udp_coalesced.h"
#include "sek_sdk/src/utils/net/socket/udp_proxy_header.h"
#include "sek_sdk/src/utils/packer/packable_message.h"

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
// With the receive offload a slot holds any message the kernel can hand
// over (no UDP payload passes 65535 bytes), and a call reads fewer: each
// message may be dozens of datagrams.
constexpr uint32_t kCoalescedSlotBytes = 65536;
constexpr int kCoalescedReadBatch = 8;
// Room for the receive offload's control message (and any other).
constexpr size_t kReceiveControlBytes = 64;
// Datagrams per send call of a batch send, datagrams the kernel cuts from
// one message at most (its oldest limit), and the bytes of such a message
// (below the largest UDP payload of either family).
constexpr unsigned kSendBatch = 64;
constexpr unsigned kMaxSegments = 64;
constexpr size_t kMaxSegmentedBytes = 60000;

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
  // The kernels that take the option also cut a run of equal datagrams
  // sent as one; an older one would send the run as one datagram.
  int segment = 0;
  socklen_t segment_len = sizeof(segment);
  segment_offload_supported_ = getsockopt(fd_, SOL_UDP, UDP_SEGMENT, &segment, &segment_len) == 0;
  const int gro = 1;
  receive_offload_ =
      receive_offload_allowed_ && setsockopt(fd_, SOL_UDP, UDP_GRO, &gro, sizeof(gro)) == 0;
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
  // spare, or any message under the receive offload; a longer one is cut,
  // but its real length is reported and it is dropped as over the MTU.
  const bool coalesced = receive_offload_;
  const uint32_t slot =
      coalesced ? kCoalescedSlotBytes : std::max<uint32_t>(kMinSlotBytes, mtu_ + kSlotSlackBytes);
  const int batch = coalesced ? kCoalescedReadBatch : kReadBatch;
  if (buffer_size_ < static_cast<size_t>(slot) * batch) {
    buffer_size_ = static_cast<size_t>(slot) * batch;
    buffer_.reset(new uint8_t[buffer_size_]);
  }
  // One datagram of `length` bytes (its real length), `cut` when its slot
  // could not hold it all; false once the server is gone or its socket is
  // not `fd` any more.
  auto deliver = [&](const sockaddr_storage& from, socklen_t from_len, const uint8_t* data,
                     uint32_t length, bool cut) {
    engine_->countReceived(length + kIpUdpOverhead);
    if (length <= 2) {
      commons::log(kLogWarning, "udp server received %u bytes, too short", length);
      return true;
    }
    if (cut) {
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
  alignas(cmsghdr) uint8_t controls[kReadBatch][kReceiveControlBytes];
  int read = 0;
  while (read < kReadsPerEvent) {
    // Several datagrams per system call: a busy socket otherwise pays one
    // call per datagram and one more to find it empty.
    const int want = std::min(batch, kReadsPerEvent - read);
    for (int i = 0; i < want; ++i) {
      vectors[i].iov_base = buffer_.get() + static_cast<size_t>(i) * slot;
      vectors[i].iov_len = slot;
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_name = &from[i];
      messages[i].msg_hdr.msg_namelen = sizeof(from[i]);
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      if (coalesced) {
        messages[i].msg_hdr.msg_control = controls[i];
        messages[i].msg_hdr.msg_controllen = sizeof(controls[i]);
      }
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
      const msghdr& header = messages[i].msg_hdr;
      const auto* data = static_cast<const uint8_t*>(vectors[i].iov_base);
      const uint32_t length = messages[i].msg_len;
      // The datagrams of a coalesced message, each on its own; the part
      // of the message past its slot (never, with 64 KiB slots) is cut.
      const uint32_t segment =
          coalesced && header.msg_controllen > 0
              ? coalescedSegmentSize(static_cast<const uint8_t*>(header.msg_control),
                                     std::min<size_t>(header.msg_controllen, kReceiveControlBytes))
              : 0;
      int pieces = 0;
      // Nothing of the server is touched once it is gone.
      const bool more = forEachCoalesced(length, segment, [&](uint32_t offset, uint32_t size) {
        ++pieces;
        const bool cut = static_cast<uint64_t>(offset) + size > slot;
        return deliver(from[i], header.msg_namelen, data + (cut ? 0 : offset), size, cut);
      });
      if (!more) return;
      read += pieces;
    }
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
  return sendFailure(errno, to);
}

int UdpServer::sendFailure(int err, const SocketAddress& to) const {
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

int UdpServer::sendDatagramBatch(int fd, mmsghdr* messages, unsigned count) {
  return sendmmsg(fd, messages, count, 0);
}

size_t UdpServer::sendBatchTo(const SocketAddress& to, OutgoingDatagram* datagrams, size_t count) {
  // Each datagram is checked and framed as sendTo() does; those that pass
  // are marked pending (kNetOk) and sent below.
  SocketAddress destination = to;
  const bool proxied = proxy_.active();
  // Where each proxied datagram's frame starts in batch_frames_: offsets,
  // since the buffer grows while frames are added.
  std::vector<size_t> frame_starts;
  if (proxied) {
    batch_frames_.clear();
    frame_starts.reserve(count);
  }
  for (size_t i = 0; i < count; ++i) {
    OutgoingDatagram& datagram = datagrams[i];
    if (proxied) frame_starts.push_back(batch_frames_.size());
    if (datagram.length > mtu_) {
      datagram.result = kNetTooBig;
    } else if (fd_ < 0) {
      datagram.result = kNetFailed;
    } else if (proxied) {
      UdpProxyFraming::Outgoing framed;
      datagram.result = proxy_.wrap(to, datagram.data, datagram.length, &framed);
      if (datagram.result != kNetOk) continue;
      destination = framed.destination;
      batch_frames_.insert(batch_frames_.end(), framed.bytes, framed.bytes + framed.size);
    } else {
      datagram.result = kNetOk;
    }
  }
  if (fd_ < 0) return 0;
  if (proxied) frame_starts.push_back(batch_frames_.size());
  sockaddr_storage addr{};
  const socklen_t addr_len = toSockaddr(destination, &addr);
  const auto bytesOf = [&](size_t i) {
    if (!proxied) return iovec{const_cast<uint8_t*>(datagrams[i].data), datagrams[i].length};
    return iovec{batch_frames_.data() + frame_starts[i], frame_starts[i + 1] - frame_starts[i]};
  };
  // Each message of a call: one datagram, or a run of equal ones (the last
  // may be shorter) that the kernel cuts apart (UDP_SEGMENT). Its vectors
  // are those from `first_vector` on, one per datagram.
  struct Message {
    unsigned first_vector;
    unsigned vectors;
  };
  mmsghdr messages[kSendBatch];
  Message parts[kSendBatch];
  iovec vectors[kSendBatch];
  size_t indices[kSendBatch];
  alignas(cmsghdr) char controls[kSendBatch][CMSG_SPACE(sizeof(uint16_t))];
  size_t sent = 0;
  size_t next = 0;
  // Datagrams before this index go one per message: a run of them was
  // refused as a whole, and each gets its own answer.
  size_t plain_until = 0;
  while (next < count) {
    unsigned used = 0;
    unsigned built = 0;
    size_t i = next;
    while (used < kSendBatch) {
      while (i < count && datagrams[i].result != kNetOk) ++i;
      if (i >= count) break;
      Message& part = parts[built];
      part.first_vector = used;
      part.vectors = 0;
      const size_t segment = bytesOf(i).iov_len;
      size_t run_bytes = 0;
      // An empty datagram never joins a run: the kernel takes a run's
      // bytes, not its pieces, so it would vanish.
      bool grow = segmentOffload() && i >= plain_until && segment > 0;
      while (i < count && used < kSendBatch) {
        const iovec bytes = bytesOf(i);
        if (part.vectors > 0 &&
            (!grow || bytes.iov_len > segment || bytes.iov_len == 0 ||
             part.vectors >= kMaxSegments || run_bytes + bytes.iov_len > kMaxSegmentedBytes)) {
          break;
        }
        vectors[used] = bytes;
        indices[used] = i;
        ++used;
        ++part.vectors;
        run_bytes += bytes.iov_len;
        // Only the last of a run may be shorter.
        if (bytes.iov_len < segment) grow = false;
        ++i;
        while (i < count && datagrams[i].result != kNetOk) ++i;
      }
      mmsghdr& message = messages[built];
      message = mmsghdr{};
      message.msg_hdr.msg_name = &addr;
      message.msg_hdr.msg_namelen = addr_len;
      message.msg_hdr.msg_iov = &vectors[part.first_vector];
      message.msg_hdr.msg_iovlen = part.vectors;
      if (part.vectors > 1) {
        message.msg_hdr.msg_control = controls[built];
        message.msg_hdr.msg_controllen = sizeof(controls[built]);
        cmsghdr* control = CMSG_FIRSTHDR(&message.msg_hdr);
        control->cmsg_level = SOL_UDP;
        control->cmsg_type = UDP_SEGMENT;
        control->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const auto size = static_cast<uint16_t>(segment);
        std::memcpy(CMSG_DATA(control), &size, sizeof(size));
      }
      ++built;
    }
    if (built == 0) break;
    const int done = sendDatagramBatch(fd_, messages, built);
    const int err = errno;
    const unsigned left = done > 0 ? std::min(static_cast<unsigned>(done), built) : 0;
    for (unsigned m = 0; m < left; ++m) {
      for (unsigned v = 0; v < parts[m].vectors; ++v) {
        const unsigned k = parts[m].first_vector + v;
        engine_->countSent(static_cast<uint32_t>(vectors[k].iov_len) + kIpUdpOverhead);
        ++sent;
      }
    }
    if (left == built) {
      next = indices[used - 1] + 1;
      continue;
    }
    // Fewer than asked: the first message left out failed, and the system
    // dropped its reason; it goes again at the head of the next call, which
    // sends it or answers for it alone.
    const Message& head = parts[left];
    next = indices[head.first_vector];
    if (left > 0) continue;
    if (head.vectors > 1) {
      // A refused run goes again one datagram per message, so that each
      // gets the answer a single send would.
      if (err == EIO || err == EINVAL || err == EOPNOTSUPP || err == ENOPROTOOPT) {
        commons::log(kLogInfo, "udp segmentation offload refused (err=%d), sending without it",
                     err);
        segment_offload_supported_ = false;
      }
      plain_until = indices[head.first_vector + head.vectors - 1] + 1;
      continue;
    }
    datagrams[next].result = sendFailure(done < 0 ? err : EIO, to);
    ++next;
  }
  return sent;
}

int UdpServer::sendMessage(const SocketAddress& to, const PackableMessage& message,
                           uint16_t* length) {
  // Packed into the server's own packer and sent from there: a packer made
  // for each message allocated, zeroed and grew its buffer for a media
  // packet, and its copy into a byte vector allocated once more.
  send_packer_.reset();
  const uint16_t packed = message.pack(send_packer_) == 0 ? send_packer_.length() : 0;
  if (length != nullptr) *length = packed;
  // Too big for the protocol's 16-bit length: nothing is sent (not an empty
  // datagram), as for any datagram over the MTU.
  if (packed == 0) return kNetTooBig;
  return sendTo(to, send_packer_.data(), packed);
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
