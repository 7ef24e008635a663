#include "testing/echo_server/echo_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/loopback/loopback.h"

namespace qovix {
namespace testing {
EchoServer::~EchoServer() { stop(); }

bool EchoServer::start() {
  udp_fd_ = bindLoopback(SOCK_DGRAM, &udp_port_);
  listen_fd_ = bindLoopback(SOCK_STREAM, &tcp_port_);
  if (udp_fd_ < 0 || listen_fd_ < 0 || pipe(wake_) != 0) return false;
  int size = 4 << 20;
  setsockopt(udp_fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  thread_ = std::thread([this] { loop(); });
  return true;
}

void EchoServer::wake() {
  if (wake_[1] < 0) return;
  char byte = 1;
  (void)!write(wake_[1], &byte, 1);
}

void EchoServer::stop() {
  if (stopping_.exchange(true)) return;
  wake();
  if (thread_.joinable()) thread_.join();
  for (int* fd : {&udp_fd_, &listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void EchoServer::loop() {
  std::vector<int> clients;
  std::vector<uint8_t> buffer(65536);
  while (!stopping_.load()) {
    if (close_requested_.exchange(false)) {
      for (int fd : clients) close(fd);
      clients.clear();
    }
    std::vector<pollfd> fds = {
        {wake_[0], POLLIN, 0}, {udp_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (int fd : clients) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) {
      char drain[16];
      (void)!read(wake_[0], drain, sizeof(drain));
      continue;
    }
    if (fds[1].revents & POLLIN) {
      // Echo every queued datagram before polling again.
      for (;;) {
        sockaddr_storage from{};
        socklen_t len = sizeof(from);
        ssize_t n = recvfrom(udp_fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) break;
        udp_datagrams_.fetch_add(1);
        sendto(udp_fd_, buffer.data(), static_cast<size_t>(n), 0,
               reinterpret_cast<sockaddr*>(&from), len);
      }
    }
    if (fds[2].revents & POLLIN) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        if (tcp_no_delay_.load()) {
          const int one = 1;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        }
        clients.push_back(fd);
        tcp_connections_.fetch_add(1);
      }
    }
    for (size_t i = 3; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      int fd = fds[i].fd;
      ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        close(fd);
        for (auto it = clients.begin(); it != clients.end(); ++it) {
          if (*it == fd) {
            clients.erase(it);
            break;
          }
        }
        continue;
      }
      tcp_bytes_.fetch_add(n);
      if (!tcp_silent_.load()) send(fd, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL);
    }
  }
  for (int fd : clients) close(fd);
}

}  // namespace testing
}  // namespace qovix
