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

bool LoopbackSessionEndpoint::open(uint16_t port) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  local.sin_port = htons(port);
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) return false;
  socklen_t length = sizeof(local);
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  address_ = commons::makeSocketAddress("127.0.0.1", ntohs(local.sin_port));
  builder_ =
      new zorvat::SessionBuilder(clock_, this, address_, factory_, &owner_, &options_, security_);
  return true;
}

void LoopbackSessionEndpoint::drain() {
  uint8_t buffer[65536];
  while (builder_ != nullptr) {
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    const ssize_t n =
        recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return;
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip));
    const commons::SocketAddress peer = commons::makeSocketAddress(ip, ntohs(from.sin_port));
    builder_->ProcessDatagram(
        address_, peer,
        zorvat::RefBufferSlice(zorvat::RefBuffer::CreateCopy(buffer, static_cast<uint32_t>(n))));
  }
}

bool LoopbackSessionEndpoint::WriteDatagram(const commons::SocketAddress& /*self*/,
                                            const commons::SocketAddress& peer,
                                            zorvat::BufferSliceList&& datagram) {
  const std::vector<uint8_t> bytes = datagram.Flatten();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(zorvat::ConnectionKey::FromSocketAddress(peer).Port());
  inet_pton(AF_INET, commons::sockaddrToIpText(peer).c_str(), &to.sin_addr);
  return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                sizeof(to)) == static_cast<ssize_t>(bytes.size());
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
