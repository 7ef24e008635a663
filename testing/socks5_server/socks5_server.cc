#include "testing/socks5_server/socks5_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

// Reads exactly n bytes unless the peer closes, the server stops (wake pipe)
// or nothing comes within the wait limit.
bool readExactly(int fd, int wake_fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, kWaitLimitMs) <= 0 || fds[1].revents != 0) return false;
    ssize_t r = recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

void waitForClose(int fd, int wake_fd) {
  uint8_t byte;
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  while (poll(fds, 2, kWaitLimitMs) > 0 && fds[1].revents == 0 && recv(fd, &byte, 1, 0) > 0) {
  }
}

}  // namespace

Socks5Server::Socks5Server(Options options) : options_(std::move(options)) {}

Socks5Server::~Socks5Server() { stop(); }

bool Socks5Server::start() {
  return listener_.start([this](int fd, int wake_fd) { serve(fd, wake_fd); });
}

void Socks5Server::stop() { listener_.stop(); }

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

void Socks5Server::serve(int fd, int wake_fd) {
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
