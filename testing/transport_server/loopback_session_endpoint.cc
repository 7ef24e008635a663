#include "testing/transport_server/loopback_session_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "qovix_universal_transport/zorvat/core/security/connection_key.h"
#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace testing {

LoopbackSessionEndpoint::LoopbackSessionEndpoint(VirtualClockServices* clock,
                                                 const zorvat::ZorvatConnectionOptions& options,
                                                 bool echo, const zorvat::StreamFactory* factory)
    : clock_(clock),
      options_(options),
      factory_(factory != nullptr ? factory : &kem_factory_),
      owner_(echo) {}

LoopbackSessionEndpoint::~LoopbackSessionEndpoint() {
  // The session first: its connection writes through this endpoint.
  owner_.releaseSession();
  if (builder_ != nullptr) zorvat::DestroyOrDefer(builder_);
  if (fd_ >= 0) close(fd_);
}

bool LoopbackSessionEndpoint::open(uint16_t port, const char* ip) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (ip == nullptr || inet_pton(AF_INET, ip, &local.sin_addr) != 1) return false;
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) return false;
  socklen_t length = sizeof(local);
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  address_ = commons::makeSocketAddress(ip, ntohs(local.sin_port));
  builder_ =
      new zorvat::SessionBuilder(clock_, this, address_, factory_, &owner_, &options_, security_);
  return true;
}

void LoopbackSessionEndpoint::drain() {
  // Datagrams are read in batches: a busy echo server otherwise spends most
  // of its time in one system call per datagram.
  constexpr unsigned kBatch = 16;
  constexpr size_t kDatagram = 65536;
  if (receive_buffer_.empty()) receive_buffer_.resize(kBatch * kDatagram);
  mmsghdr messages[kBatch] = {};
  iovec vectors[kBatch];
  sockaddr_in from[kBatch];
  while (builder_ != nullptr) {
    for (unsigned i = 0; i < kBatch; ++i) {
      vectors[i] = iovec{receive_buffer_.data() + i * kDatagram, kDatagram};
      messages[i].msg_hdr = msghdr{};
      messages[i].msg_hdr.msg_name = &from[i];
      messages[i].msg_hdr.msg_namelen = sizeof(from[i]);
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int count = recvmmsg(fd_, messages, kBatch, 0, nullptr);
    if (count <= 0) return;
    for (int i = 0; i < count && builder_ != nullptr; ++i) {
      // Most datagrams come from the peer before: its address is made once.
      if (!have_last_peer_ || from[i].sin_port != last_peer_.sin_port ||
          from[i].sin_addr.s_addr != last_peer_.sin_addr.s_addr) {
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from[i].sin_addr, ip, sizeof(ip));
        last_peer_ = from[i];
        last_peer_address_ = commons::makeSocketAddress(ip, ntohs(from[i].sin_port));
        have_last_peer_ = true;
      }
      // A copy of its own: the builder may keep the datagram.
      builder_->ProcessDatagram(
          address_, last_peer_address_,
          zorvat::RefBufferSlice(zorvat::RefBuffer::CreateCopy(
              vectors[i].iov_base, static_cast<uint32_t>(messages[i].msg_len))));
    }
    if (count < static_cast<int>(kBatch)) return;
  }
}

bool LoopbackSessionEndpoint::WriteDatagram(const commons::SocketAddress& /*self*/,
                                            const commons::SocketAddress& peer,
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
  const uint32_t count = datagram.count();
  constexpr uint32_t kMaxSlices = 64;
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

bool pumpSessions(VirtualClockServices* clock,
                  const std::vector<LoopbackSessionEndpoint*>& endpoints,
                  const std::function<bool()>& done, int64_t limit_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const int64_t virtual_start = clock->NowMs();
  std::vector<pollfd> fds;
  for (LoopbackSessionEndpoint* endpoint : endpoints) {
    fds.push_back(pollfd{endpoint->fd(), POLLIN, 0});
  }
  while (!done()) {
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (elapsed > limit_ms) return false;
    // Wakes for a datagram, or after a tick's worth of time for the alarms.
    poll(fds.data(), fds.size(), 5);
    for (LoopbackSessionEndpoint* endpoint : endpoints) endpoint->drain();
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    clock->runUntil(virtual_start + now);
  }
  return true;
}

}  // namespace testing
}  // namespace qovix
