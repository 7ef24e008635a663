#include "rtmp_streaming_kit/src/rtmp_sender/srs_socket_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"

namespace qovix {
namespace rtmp {
namespace {

bool isTimeout(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

SrsBlockSyncSocket::~SrsBlockSyncSocket() {
  if (fd >= 0) close(fd);
  fd = -1;
}

SimpleSocketStream::SimpleSocketStream() : socket_(new SrsBlockSyncSocket()) {}

SimpleSocketStream::~SimpleSocketStream() { delete socket_; }

int SimpleSocketStream::read(void* buffer, int size, int* nread) {
  if (size <= 0) return kSrsErrorSocketRead;
  ssize_t n = 0;
  do {
    n = recv(socket_->fd, buffer, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  *nread = static_cast<int>(n);
  return received(n);
}

int SimpleSocketStream::readVector(const iovec* pieces, int count, int* nread) {
  *nread = 0;
  size_t room = 0;
  for (int i = 0; i < count; ++i) room += pieces[i].iov_len;
  if (count <= 0 || count > IOV_MAX || room == 0 || room > INT_MAX) return kSrsErrorSocketRead;
  ssize_t n = 0;
  do {
    n = readv(socket_->fd, pieces, count);
  } while (n < 0 && errno == EINTR);
  if (n > 0) *nread = static_cast<int>(n);
  return received(n);
}

int SimpleSocketStream::received(ssize_t n) {
  if (n > 0) {
    socket_->recvBytes += n;
    return kSrsSuccess;
  }
  if (n == 0) {
    errno = ECONNRESET;
    return kSrsErrorSocketRead;
  }
  return isTimeout(errno) ? kSrsErrorSocketTimeout : kSrsErrorSocketRead;
}

int SimpleSocketStream::readFully(void* buffer, int size, int* nread) {
  int total = 0;
  while (total < size) {
    int n = 0;
    const int ret = read(static_cast<char*>(buffer) + total, size - total, &n);
    if (ret != kSrsSuccess) return ret;
    total += n;
  }
  *nread = total;
  return kSrsSuccess;
}

int SimpleSocketStream::setTimeout(int option, int64_t timeout_us) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout_us > 0 ? timeout_us / 1000000 : 0);
  tv.tv_usec = static_cast<suseconds_t>(timeout_us > 0 ? timeout_us % 1000000 : 0);
  return setsockopt(socket_->fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

void SimpleSocketStream::setRecvTimeout(int64_t timeout_us) {
  if (setTimeout(SO_RCVTIMEO, timeout_us) == 0) socket_->recvTimeoutUs = timeout_us;
}

int64_t SimpleSocketStream::getRecvTimeout() { return socket_->recvTimeoutUs; }

void SimpleSocketStream::setSendTimeout(int64_t timeout_us) {
  if (setTimeout(SO_SNDTIMEO, timeout_us) == 0) socket_->sendTimeoutUs = timeout_us;
}

int64_t SimpleSocketStream::getSendTimeout() { return socket_->sendTimeoutUs; }

int64_t SimpleSocketStream::getRecvBytes() { return socket_->recvBytes; }

int64_t SimpleSocketStream::getSendBytes() { return socket_->sendBytes; }

int SimpleSocketStream::createSocket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kSrsErrorSocketCreate;
  attach(fd);
  return kSrsSuccess;
}

void SimpleSocketStream::attach(int fd) {
  // A second descriptor would otherwise leak; the stream has one connection.
  if (socket_->fd >= 0 && socket_->fd != fd) close(socket_->fd);
  socket_->fd = fd;
}

int SimpleSocketStream::connect(const char* ip, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (ip == nullptr || port < 0 || port > 65535 || inet_pton(AF_INET, ip, &address.sin_addr) != 1) {
    return kSrsErrorSocketConnect;
  }
  int result = 0;
  do {
    result = ::connect(socket_->fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result < 0 && errno == EINTR);
  if (result < 0) return kSrsErrorSocketConnect;
  const int on = 1;
  if (setsockopt(socket_->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) < 0) {
    srsError("failed to set TCP_NODELAY, err: %d", errno);
  }
  return kSrsSuccess;
}

int SimpleSocketStream::setOption(int option) {
  (void)option;
  return kSrsSuccess;
}

int SimpleSocketStream::writev(const iovec* iov, int iovcnt, int* nwrite) {
  if (iovcnt <= 0) {
    *nwrite = 0;
    return kSrsSuccess;
  }
  // The caller's vectors go out as they are (sendmsg does not change them);
  // only after a short write is the rest copied, so the usual full write
  // allocates nothing.
  std::vector<iovec> rest;
  iovec* vectors = const_cast<iovec*>(iov);
  size_t count = static_cast<size_t>(iovcnt);
  int64_t total = 0;
  while (count > 0) {
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    const ssize_t n = sendmsg(socket_->fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return kSrsErrorSocketWrite;
    if (n < 0) {
      const int error = errno;
      srsError("write: socket err %d", error);
      if (isTimeout(error)) return kSrsErrorSocketTimeout;
      if (error == EPIPE || error == ECONNRESET) return kSrsErrorSocketClosed;
      return kSrsErrorSocketWrite;
    }
    socket_->sendBytes += n;
    total += n;
    auto left = static_cast<size_t>(n);
    size_t first = 0;
    while (first < count && left >= vectors[first].iov_len) {
      left -= vectors[first].iov_len;
      ++first;
    }
    if (first == count) break;
    if (rest.empty()) {
      rest.assign(vectors + first, vectors + count);
    } else {
      rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(first));
    }
    rest[0].iov_base = static_cast<char*>(rest[0].iov_base) + left;
    rest[0].iov_len -= left;
    vectors = rest.data();
    count = rest.size();
  }
  *nwrite = total > INT_MAX ? INT_MAX : static_cast<int>(total);
  return kSrsSuccess;
}

int SimpleSocketStream::write(const void* buffer, int size, int* nwrite) {
  int total = 0;
  while (total < size) {
    const ssize_t n = send(socket_->fd, static_cast<const char*>(buffer) + total,
                           static_cast<size_t>(size - total), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      socket_->sendBytes += n;
      total += static_cast<int>(n);
      continue;
    }
    return n < 0 && isTimeout(errno) ? kSrsErrorSocketTimeout : kSrsErrorSocketWrite;
  }
  *nwrite = total;
  return kSrsSuccess;
}

}  // namespace rtmp
}  // namespace qovix
