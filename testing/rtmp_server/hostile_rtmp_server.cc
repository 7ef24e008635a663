#include "testing/rtmp_server/hostile_rtmp_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

constexpr size_t kBlock = 1536;

// Waits until `fd` is readable or the listener stops; false on stop, error
// or after `timeout_ms` (-1: no limit).
bool waitReadable(int fd, int wake_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const int n = poll(fds, 2, timeout_ms);
  return n > 0 && (fds[1].revents & POLLIN) == 0 && (fds[0].revents & (POLLIN | POLLHUP)) != 0;
}

bool readExactly(int fd, int wake_fd, std::string* out, size_t size) {
  out->assign(size, '\0');
  size_t got = 0;
  while (got < size) {
    if (!waitReadable(fd, wake_fd, -1)) return false;
    const ssize_t n = recv(fd, &(*out)[got], size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string bigEndian(uint64_t value, int width) {
  std::string out(static_cast<size_t>(width), '\0');
  for (int i = width - 1; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return out;
}

std::string rtmpChunks(int cid, int type, const std::string& payload, int chunk_size) {
  std::string out;
  out.push_back(static_cast<char>(cid & 0x3F));  // fmt 0
  out += bigEndian(0, 3) + bigEndian(payload.size(), 3);
  out.push_back(static_cast<char>(type));
  out += std::string(4, '\0');  // message stream 0, little-endian
  for (size_t offset = 0; offset < payload.size();) {
    if (offset > 0) out.push_back(static_cast<char>(0xC0 | (cid & 0x3F)));  // fmt 3
    const size_t n = std::min(payload.size() - offset, static_cast<size_t>(chunk_size));
    out.append(payload, offset, n);
    offset += n;
  }
  return out;
}

bool HostileRtmpServer::start(HostileScript script) {
  script_ = std::move(script);
  return listener_.start([this](int fd, int wake_fd) { serve(fd, wake_fd); });
}

std::string HostileRtmpServer::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::string HostileRtmpServer::c0c1() {
  std::lock_guard<std::mutex> lock(mutex_);
  return c0c1_;
}

std::string HostileRtmpServer::receivedAtEnd() {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_cv_.wait_for(lock, kWaitLimit, [this] { return ended_; });
  return received_;
}

void HostileRtmpServer::serve(int fd, int wake_fd) {
  script(fd, wake_fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  ended_cv_.notify_all();
}

void HostileRtmpServer::script(int fd, int wake_fd) {
  std::string c0c1;
  if (!readExactly(fd, wake_fd, &c0c1, 1 + kBlock)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    c0c1_ = c0c1;
  }
  switch (script_.handshake) {
    case HostileScript::kCloseAfterC0C1:
      return;
    case HostileScript::kCustom:
      if (!sendAll(fd, script_.s0s1s2.data(), script_.s0s1s2.size())) return;
      break;
    case HostileScript::kPlain: {
      std::string s0s1s2(1 + 2 * kBlock, '\x2A');
      s0s1s2[0] = 3;
      s0s1s2.replace(1, 8, std::string(8, '\0'));
      s0s1s2.replace(1 + kBlock, kBlock, c0c1, 1, kBlock);  // S2 echoes C1
      std::string c2;
      if (!sendAll(fd, s0s1s2.data(), s0s1s2.size()) || !readExactly(fd, wake_fd, &c2, kBlock)) {
        return;
      }
      break;
    }
  }

  if (script_.trickle_ms > 0) {
    for (char byte : script_.after) {
      if (!sendAll(fd, &byte, 1)) return;
      // The stop's wake-up or the client's close ends the trickle early.
      pollfd fds[2] = {{wake_fd, POLLIN, 0}, {fd, POLLIN, 0}};
      if (poll(fds, 2, script_.trickle_ms) != 0) break;
    }
  } else if (!sendAll(fd, script_.after.data(), script_.after.size())) {
    return;
  }
  if (script_.close_after) {
    shutdown(fd, SHUT_WR);
  }
  char piece[4096];
  while (waitReadable(fd, wake_fd, -1)) {
    const ssize_t n = recv(fd, piece, sizeof(piece), 0);
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(piece, static_cast<size_t>(n));
  }
}

}  // namespace testing
}  // namespace qovix
