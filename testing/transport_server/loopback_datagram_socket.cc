#include "testing/transport_server/loopback_datagram_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

#include "qovix_universal_transport/zorvat/core/security/connection_key.h"

namespace qovix {
namespace testing {
namespace {

constexpr size_t kDatagramBytes = 65536;
// Bytes read straight into a datagram's own buffer: any transport packet.
constexpr uint32_t kSlotBytes = 2048;
// The rest of the largest datagram, read into the socket's scratch.
constexpr size_t kOverflowBytes = kDatagramBytes - kSlotBytes;
// Pieces a datagram is sent from as they are; more go through one flat copy.
constexpr uint32_t kMaxSlices = 64;
// Datagrams a batch holds at most; one more sends what is held first.
constexpr size_t kMaxHeld = 64;
// Datagrams the kernel cuts from one message at most (its oldest limit),
// and the bytes of such a message.
constexpr size_t kMaxSegments = 64;
constexpr size_t kMaxSegmentedBytes = 60000;
// Socket buffers of each direction, as the SDK's own UDP sockets ask for: a
// stand-in that serves a fast sender on loopback drops datagrams with the
// system's default (about 208 KiB) while it is busy with a batch. The system
// caps the request at its net.core.rmem_max / wmem_max without an error, so
// a smaller limit only leaves the buffer smaller.
constexpr int kSocketBufferBytes = 1048576;
// The longest wait of a round that found nothing, in ms.
constexpr int64_t kQuietWaitMs = 5;

// The datagram size a received message's receive-offload control message
// names, or 0 (one datagram). The kernel wrote the control data.
uint32_t coalescedSegment(const msghdr& message) {
  for (const cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr;
       control = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(control))) {
    if (control->cmsg_level != SOL_UDP || control->cmsg_type != UDP_GRO ||
        control->cmsg_len < CMSG_LEN(sizeof(int))) {
      continue;
    }
    int segment = 0;
    std::memcpy(&segment, CMSG_DATA(control), sizeof(segment));
    return segment > 0 ? static_cast<uint32_t>(segment) : 0;
  }
  return 0;
}

}  // namespace

LoopbackDatagramSocket::~LoopbackDatagramSocket() {
  sendHeld();
  if (fd_ >= 0) close(fd_);
}

bool LoopbackDatagramSocket::open(uint16_t port, const char* ip) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (ip == nullptr || inet_pton(AF_INET, ip, &local.sin_addr) != 1) return false;
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) return false;
  return setUp();
}

bool LoopbackDatagramSocket::adopt(int fd) {
  if (fd_ >= 0 || fd < 0) return false;
  fd_ = fd;
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  return setUp();
}

bool LoopbackDatagramSocket::setUp() {
  sockaddr_in local{};
  // Best effort: the defaults still work, only with more loss under load.
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
  // Kernels that take the option cut a run of equal datagrams sent as one.
  int segment = 0;
  socklen_t segment_length = sizeof(segment);
  segment_offload_ = getsockopt(fd_, SOL_UDP, UDP_SEGMENT, &segment, &segment_length) == 0;
  // And hand a run of one sender's datagrams over as one message.
  const int coalesce = 1;
  receive_offload_ = setsockopt(fd_, SOL_UDP, UDP_GRO, &coalesce, sizeof(coalesce)) == 0;
  socklen_t length = sizeof(local);
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  char ip[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &local.sin_addr, ip, sizeof(ip)) == nullptr) return false;
  address_ = commons::makeSocketAddress(ip, ntohs(local.sin_port));
  return true;
}

int LoopbackDatagramSocket::receiveBatch(const Deliver& deliver) {
  if (receive_buffer_.empty()) {
    receive_buffer_.resize(kBatch * kOverflowBytes);
    for (int i = 0; i < kBatch; ++i) {
      vectors_[i][1] = iovec{receive_buffer_.data() + i * kOverflowBytes, kOverflowBytes};
      messages_[i].msg_hdr.msg_name = &from_[i];
      messages_[i].msg_hdr.msg_iov = vectors_[i];
      messages_[i].msg_hdr.msg_iovlen = 2;
      if (receive_offload_) messages_[i].msg_hdr.msg_control = controls_[i];
    }
  }
  // Each datagram is read into a buffer of its own, whose bytes beyond a
  // slot spill into the scratch; only such a large one is copied out. A
  // slot's buffer is read into again once the receiver kept no slice of it
  // (only this socket holds it then, so nothing else can see the write).
  // The slots the last read left alone are ready as they are.
  for (int i = 0; i < filled_; ++i) {
    zorvat::RefBufferSlice& slot = slots_[i];
    if (slot.buffer() == nullptr || slot.buffer()->ref_count() > 1) {
      slot = zorvat::RefBufferSlice(zorvat::RefBuffer::Create(kSlotBytes));
      if (slot.buffer() == nullptr) return 0;
      vectors_[i][0] = iovec{slot.buffer()->data(), kSlotBytes};
    }
    messages_[i].msg_hdr.msg_namelen = sizeof(from_[i]);
    if (receive_offload_) messages_[i].msg_hdr.msg_controllen = sizeof(controls_[i]);
  }
  const int count = recvmmsg(fd_, messages_, kBatch, 0, nullptr);
  filled_ = count > 0 ? count : 0;
  if (count <= 0) return 0;
  int datagrams = 0;
  for (int i = 0; i < count; ++i) {
    // Most datagrams come from the peer before: its address is made once.
    const sockaddr_in& from = from_[i];
    if (!have_last_peer_ || from.sin_port != last_peer_.sin_port ||
        from.sin_addr.s_addr != last_peer_.sin_addr.s_addr) {
      char ip[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip));
      last_peer_ = from;
      last_peer_address_ = commons::makeSocketAddress(ip, ntohs(from.sin_port));
      have_last_peer_ = true;
    }
    const uint32_t length = static_cast<uint32_t>(messages_[i].msg_len);
    zorvat::RefBufferSlice message;
    if (length <= kSlotBytes) {
      message = slots_[i];
      message.SetLength(length);
    } else {
      zorvat::RefBuffer* whole = zorvat::RefBuffer::Create(length);
      if (whole == nullptr) continue;
      std::memcpy(whole->data(), vectors_[i][0].iov_base, kSlotBytes);
      std::memcpy(whole->data() + kSlotBytes, vectors_[i][1].iov_base, length - kSlotBytes);
      message = zorvat::RefBufferSlice(whole);
    }
    const uint32_t segment = coalescedSegment(messages_[i].msg_hdr);
    if (segment == 0 || segment >= length) {
      ++datagrams;
      if (!deliver(last_peer_address_, message)) break;
      continue;
    }
    // Several datagrams coalesced by the kernel: each a slice of the message.
    bool more = true;
    for (uint32_t offset = 0; more && offset < length; offset += segment) {
      zorvat::RefBufferSlice datagram = message;
      datagram.RemovePrefix(offset);
      datagram.SetLength(std::min(segment, length - offset));
      ++datagrams;
      more = deliver(last_peer_address_, datagram);
    }
    if (!more) break;
  }
  return datagrams;
}

bool LoopbackDatagramSocket::send(const commons::SocketAddress& peer,
                                  zorvat::BufferSliceList&& datagram) {
  if (!have_send_peer_ || peer != send_peer_address_) {
    have_send_peer_ = false;
    send_peer_ = sockaddr_in{};
    send_peer_.sin_family = AF_INET;
    send_peer_.sin_port = htons(zorvat::ConnectionKey::FromSocketAddress(peer).Port());
    if (inet_pton(AF_INET, commons::sockaddrToIpText(peer).c_str(), &send_peer_.sin_addr) != 1)
      return false;
    send_peer_address_ = peer;
    have_send_peer_ = true;
  }
  if (batch_depth_ > 0) {
    const size_t offset = held_bytes_.size();
    datagram.AppendTo(&held_bytes_);
    held_.push_back(Held{send_peer_, offset, datagram.total_length()});
    if (held_.size() >= kMaxHeld) sendHeld();
    return true;
  }
  const uint32_t count = datagram.count();
  if (count == 1) {
    // The usual datagram, one sealed packet: the plain call costs the
    // kernel less than a message header.
    const zorvat::RefBufferSlice& slice = datagram.slice(0);
    return sendto(fd_, slice.data(), slice.length(), 0,
                  reinterpret_cast<const sockaddr*>(&send_peer_),
                  sizeof(send_peer_)) == static_cast<ssize_t>(slice.length());
  }
  if (count > kMaxSlices) {
    // A datagram of many small pieces goes through one flat copy.
    datagram.FlattenInto(&send_scratch_);
    return sendto(fd_, send_scratch_.data(), send_scratch_.size(), 0,
                  reinterpret_cast<const sockaddr*>(&send_peer_),
                  sizeof(send_peer_)) == static_cast<ssize_t>(send_scratch_.size());
  }
  // Sent from the slices as they are, without flattening them first (the
  // list's bytes run from its last slice to its first).
  iovec vectors[kMaxSlices];
  for (uint32_t i = 0; i < count; ++i) {
    const zorvat::RefBufferSlice& slice = datagram.slice(count - 1 - i);
    vectors[i] = iovec{const_cast<uint8_t*>(slice.data()), slice.length()};
  }
  msghdr message{};
  message.msg_name = &send_peer_;
  message.msg_namelen = sizeof(send_peer_);
  message.msg_iov = vectors;
  message.msg_iovlen = count;
  return sendmsg(fd_, &message, 0) == static_cast<ssize_t>(datagram.total_length());
}

void LoopbackDatagramSocket::endBatch() {
  if (batch_depth_ > 0 && --batch_depth_ == 0) sendHeld();
}

void LoopbackDatagramSocket::sendHeld() {
  size_t from = 0;
  while (from < held_.size()) {
    from = sendHeldFrom(from);
    // A refused run goes again one datagram at a time, and the socket sends
    // so from now on.
    if (from < held_.size()) segment_offload_ = false;
  }
  held_.clear();
  held_bytes_.clear();
}

size_t LoopbackDatagramSocket::sendHeldFrom(size_t from) {
  const size_t count = held_.size();
  // Each message: one datagram, or (with segmentation offload) a run of
  // datagrams to one peer of one size, the last maybe shorter, that the
  // kernel cuts apart.
  mmsghdr messages[kMaxHeld];
  size_t firsts[kMaxHeld];
  iovec vectors[kMaxHeld];
  alignas(cmsghdr) char controls[kMaxHeld][CMSG_SPACE(sizeof(uint16_t))];
  size_t used = 0;
  size_t built = 0;
  const bool offload = segment_offload_;
  const auto addBytes = [&](const Held& held) {
    vectors[used++] = iovec{held_bytes_.data() + held.offset, held.length};
  };
  const auto sameTo = [](const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
  };
  size_t i = from;
  while (i < count) {
    Held& first = held_[i];
    const uint32_t segment = first.length;
    mmsghdr& message = messages[built];
    message = mmsghdr{};
    message.msg_hdr.msg_name = &first.to;
    message.msg_hdr.msg_namelen = sizeof(first.to);
    message.msg_hdr.msg_iov = &vectors[used];
    const size_t first_vector = used;
    firsts[built] = i;
    addBytes(first);
    size_t run = 1;
    size_t run_bytes = segment;
    ++i;
    bool grow = offload && segment > 0;
    while (grow && i < count && run < kMaxSegments && sameTo(held_[i].to, first.to)) {
      const uint32_t length = held_[i].length;
      if (length == 0 || length > segment || run_bytes + length > kMaxSegmentedBytes) break;
      addBytes(held_[i]);
      ++run;
      run_bytes += length;
      ++i;
      if (length < segment) grow = false;
    }
    message.msg_hdr.msg_iovlen = used - first_vector;
    if (run > 1) {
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
  size_t next = 0;
  while (next < built) {
    const int sent = sendmmsg(fd_, messages + next, static_cast<unsigned>(built - next), 0);
    if (sent > 0) {
      next += static_cast<size_t>(sent);
      continue;
    }
    // A refused run may be the offload the kernel will not do.
    if (messages[next].msg_hdr.msg_controllen != 0) return firsts[next];
    // A refused datagram is lost, as a refused single send is.
    ++next;
  }
  return count;
}

bool pumpDatagrams(VirtualClockServices* clock, const std::vector<int>& fds,
                   const std::function<int()>& drain, const std::function<bool()>& done,
                   int64_t limit_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const int64_t virtual_start = clock->NowMs();
  // Made at the first quiet round: a busy exchange never waits.
  std::vector<pollfd> polled;
  // The first round reads before it waits: what the caller just sent may
  // have been answered already.
  bool busy = true;
  while (!done()) {
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (elapsed > limit_ms) return false;
    // After a round that read something more may be waiting at once: the
    // wait is only for a quiet round.
    if (!busy) {
      if (polled.empty()) {
        polled.reserve(fds.size());
        for (int fd : fds) polled.push_back(pollfd{fd, POLLIN, 0});
      }
      // Up to the next alarm, as an event loop's timer would wake: a pacer
      // due in 1 ms waited out the whole tick before, leaving the link idle.
      const int64_t virtual_now = clock->NowMs();
      const int64_t wait = clock->nextDeadline(virtual_now + kQuietWaitMs) - virtual_now;
      poll(polled.data(), polled.size(), static_cast<int>(std::max<int64_t>(0, wait)));
    }
    busy = drain() > 0;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    clock->runUntil(virtual_start + now);
  }
  return true;
}

}  // namespace testing
}  // namespace qovix
