#include "testing/gateway_server/tls_front.h"

#include "platform/boringssl/boringssl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace testing {
namespace {

int connectBackend(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TlsFront::~TlsFront() {
  stop();
  if (ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

bool TlsFront::start() {
  ctx_ = makeTestServerContext(testPki().good);
  if (ctx_ == nullptr) return false;
  return listener_.start([this](int fd, int wake_fd) { serve(fd, wake_fd); });
}

void TlsFront::stop() { listener_.stop(); }

void TlsFront::serve(int fd, int wake_fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  const int backend = SSL_accept(ssl) == 1 ? connectBackend(backend_port_) : -1;
  if (backend >= 0) handshakes_done_.fetch_add(1);
  char buffer[16384];
  while (backend >= 0 && !listener_.stopping()) {
    bool client_readable = SSL_pending(ssl) > 0;
    if (!client_readable) {
      pollfd fds[3] = {{fd, POLLIN, 0}, {backend, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (poll(fds, 3, -1) <= 0 || fds[2].revents != 0) break;
      if (fds[1].revents != 0) {
        const ssize_t n = recv(backend, buffer, sizeof(buffer), 0);
        if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) != n) break;
      }
      client_readable = fds[0].revents != 0;
    }
    if (!client_readable) continue;
    const int n = SSL_read(ssl, buffer, sizeof(buffer));
    if (n <= 0 || send(backend, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
  }
  if (backend >= 0) close(backend);
  SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace testing
}  // namespace qovix
