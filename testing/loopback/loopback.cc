#include "testing/loopback/loopback.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

int bindLoopback(int type, uint16_t* port) { return bindLoopbackAt(type, 0, port); }

int bindLoopbackAt(int type, uint16_t wanted, uint16_t* port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(wanted);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      (type == SOCK_STREAM && listen(fd, 16) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  if (port != nullptr) *port = ntohs(addr.sin_port);
  return fd;
}

HeldLoopbackPort::HeldLoopbackPort(Use use) {
  // The TCP number the system hands out may be taken for UDP: take another.
  for (int attempt = 0; attempt < 64 && port_ == 0; ++attempt) {
    uint16_t port = 0;
    tcp_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (tcp_fd_ >= 0 && use == kForPeerProgram) {
      setsockopt(tcp_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (tcp_fd_ < 0 || bind(tcp_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(tcp_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      break;
    }
    port = ntohs(addr.sin_port);
    udp_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp_fd_ >= 0 && bind(udp_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        connect(udp_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      port_ = port;
      return;
    }
    for (int* fd : {&tcp_fd_, &udp_fd_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
  for (int* fd : {&tcp_fd_, &udp_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

HeldLoopbackPort::~HeldLoopbackPort() {
  for (int fd : {tcp_fd_, udp_fd_}) {
    if (fd >= 0) close(fd);
  }
}

ParkedUdpSocket::~ParkedUdpSocket() { park(-1); }

void ParkedUdpSocket::park(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  port_ = 0;
  if (fd < 0) return;
  sockaddr_in self{};
  socklen_t length = sizeof(self);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
  port_ = ntohs(self.sin_port);
}

int ParkedUdpSocket::unpark(uint16_t port) {
  if (fd_ < 0 || port == 0 || port != port_) {
    park(-1);
    return -1;
  }
  // What came while it was down is dropped, as a restarted server never
  // saw it.
  char byte = 0;
  for (int read = 0; read < 1000000; ++read) {
    if (recv(fd_, &byte, sizeof(byte), MSG_DONTWAIT) < 0 &&
        (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    }
  }
  const int fd = fd_;
  fd_ = -1;
  port_ = 0;
  return fd;
}

LoopbackUdpPeer::LoopbackUdpPeer() {
  fd_ = bindLoopback(SOCK_DGRAM, &port_);
  timeval limit{kWaitLimitMs / 1000, (kWaitLimitMs % 1000) * 1000};
  if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

LoopbackUdpPeer::~LoopbackUdpPeer() {
  if (fd_ >= 0) close(fd_);
}

void LoopbackUdpPeer::sendTo(uint16_t to_port, const std::vector<uint8_t>& bytes) const {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(to_port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
}

std::vector<uint8_t> LoopbackUdpPeer::receive() const {
  std::vector<uint8_t> bytes(65536);
  ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

LoopbackTcpListener::~LoopbackTcpListener() { stop(); }

void nameStandInThread(const char* role) {
  char name[16];
  std::snprintf(name, sizeof(name), "%s%s", kStandInThreadPrefix, role);
  pthread_setname_np(pthread_self(), name);
}

bool LoopbackTcpListener::start(Handler handler, uint16_t port) {
  // A client that goes away mid-write must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  listen_fd_ = bindLoopbackAt(SOCK_STREAM, port, &port_);
  if (listen_fd_ < 0) return false;
  handler_ = std::move(handler);
  if (pipe2(wake_, O_CLOEXEC) != 0) return false;
  acceptor_ = std::thread([this] {
    nameStandInThread("Accept");
    acceptLoop();
  });
  return true;
}

void LoopbackTcpListener::stop() {
  if (stopping_.exchange(true)) return;
  if (wake_[1] >= 0) {
    char byte = 1;
    (void)!write(wake_[1], &byte, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : connection_fds_) shutdown(fd, SHUT_RDWR);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
  for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void LoopbackTcpListener::dropConnections() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int fd : connection_fds_) shutdown(fd, SHUT_RDWR);
}

size_t LoopbackTcpListener::heldThreads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.size();
}

void LoopbackTcpListener::acceptLoop() {
  while (!stopping_.load()) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // An ended thread that is not joined keeps its stack: a server that
    // lives through many connections would grow by one per connection.
    std::vector<std::thread> ended;
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (std::find(ended_.begin(), ended_.end(), it->get_id()) != ended_.end()) {
        ended.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    ended_.clear();
    connection_fds_.push_back(fd);
    connections_.emplace_back([this, fd] {
      nameStandInThread("Conn");
      handler_(fd, wake_[0]);
      std::lock_guard<std::mutex> guard(mutex_);
      connection_fds_.erase(std::remove(connection_fds_.begin(), connection_fds_.end(), fd),
                            connection_fds_.end());
      // Marked ended before the close: a client that saw the close knows the
      // next accept joins this thread.
      ended_.push_back(std::this_thread::get_id());
      close(fd);
    });
    lock.unlock();
    // They have nothing left to do but return.
    for (auto& t : ended) t.join();
  }
}

}  // namespace testing
}  // namespace qovix
