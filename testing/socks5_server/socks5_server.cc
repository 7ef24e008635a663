#include "testing/socks5_server/socks5_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace qovix {
namespace testing {
namespace {

// Reads exactly n bytes unless the peer closes, the server stops (wake pipe)
// or nothing comes for 5 s.
bool readExactly(int fd, int wake_fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, 5000) <= 0 || fds[1].revents != 0) return false;
    ssize_t r = recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

void waitForClose(int fd, int wake_fd) {
  uint8_t byte;
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  while (poll(fds, 2, 5000) > 0 && fds[1].revents == 0 && recv(fd, &byte, 1, 0) > 0) {
  }
}

}  // namespace

Socks5Server::Socks5Server(Options options) : options_(std::move(options)) {}

Socks5Server::~Socks5Server() { stop(); }

bool Socks5Server::start() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || pipe(wake_) != 0) {
    return false;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

void Socks5Server::stop() {
  if (stopping_.exchange(true)) return;
  if (wake_[1] >= 0) {
    char byte = 1;
    (void)!write(wake_[1], &byte, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
  for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void Socks5Server::acceptLoop() {
  while (!stopping_.load()) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, fd] {
      serve(fd);
      close(fd);
    });
  }
}

bool Socks5Server::sendReply(int fd, const std::vector<uint8_t>& bytes) {
  if (!options_.split_replies)
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  for (uint8_t b : bytes) {
    if (send(fd, &b, 1, MSG_NOSIGNAL) != 1) return false;
  }
  return true;
}

void Socks5Server::serve(int fd) {
  const int wake_fd = wake_[0];
  uint8_t head[2];
  if (!readExactly(fd, wake_fd, head, 2) || head[0] != 5) return;
  std::vector<uint8_t> methods(head[1]);
  if (!methods.empty() && !readExactly(fd, wake_fd, methods.data(), methods.size())) return;
  greetings_.fetch_add(1);
  if (!sendReply(fd, options_.method_reply)) return;
  if (options_.method_reply != std::vector<uint8_t>{5, 0}) return;

  uint8_t request[4];
  if (!readExactly(fd, wake_fd, request, 4) || request[0] != 5 || request[1] != 1) return;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  if (request[3] == 1) {
    uint8_t rest[6];
    if (!readExactly(fd, wake_fd, rest, 6)) return;
    memcpy(&target.sin_addr, rest, 4);
    memcpy(&target.sin_port, rest + 4, 2);
  } else {
    return;
  }
  connect_requests_.fetch_add(1);
  if (options_.silent_after_greeting) {
    waitForClose(fd, wake_fd);
    return;
  }
  // Loopback targets only: this proxy never reaches out.
  uint8_t code = options_.reply_code;
  int upstream = -1;
  if (code == 0) {
    if ((ntohl(target.sin_addr.s_addr) >> 24) != 127) {
      code = 2;
    } else {
      upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (upstream < 0 ||
          connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0)
        code = 5;
    }
  }
  std::vector<uint8_t> reply = {5, code, 0, options_.reply_address_type};
  if (options_.reply_address_type == 3) {
    const char host[] = "localhost";
    reply.push_back(sizeof(host) - 1);
    reply.insert(reply.end(), host, host + sizeof(host) - 1);
  } else {
    reply.resize(reply.size() + (options_.reply_address_type == 4 ? 16 : 4), 0);
  }
  reply.push_back(0);
  reply.push_back(0);
  bool sent = sendReply(fd, reply);
  if (code != 0 || !sent) {
    if (upstream >= 0) close(upstream);
    return;
  }
  uint8_t buffer[16384];
  for (;;) {
    pollfd fds[3] = {{fd, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0 || fds[2].revents != 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = recv(fds[i].fd, buffer, sizeof(buffer), 0);
      done = n <= 0 || send(fds[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
    }
    if (done) break;
  }
  close(upstream);
}

}  // namespace testing
}  // namespace qovix
