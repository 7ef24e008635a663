#include "testing/tls_server/tls_echo_server.h"

#include "platform/boringssl/boringssl.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace qovix {
namespace testing {
namespace {

SSL_CTX* makeServerContext(const TlsEchoServer::Options& options) {
  SSL_CTX* ctx = makeTestServerContext(options.certificate);
  if (ctx == nullptr) return nullptr;
  bool ok = true;
  if (options.min_version != 0) ok = SSL_CTX_set_min_proto_version(ctx, options.min_version) == 1;
  if (ok && options.max_version != 0)
    ok = SSL_CTX_set_max_proto_version(ctx, options.max_version) == 1;
  if (ok && !options.cipher_list.empty())
    ok = SSL_CTX_set_strict_cipher_list(ctx, options.cipher_list.c_str()) == 1;
  if (!ok) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

TlsEchoServer::TlsEchoServer(Options options) : options_(std::move(options)) {}

TlsEchoServer::~TlsEchoServer() {
  stop();
  if (ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

bool TlsEchoServer::start() {
  ctx_ = makeServerContext(options_);
  if (ctx_ == nullptr) return false;
  return listener_.start([this](int fd, int) { serve(fd); });
}

void TlsEchoServer::stop() { listener_.stop(); }

std::string TlsEchoServer::lastServerName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_server_name_;
}

void TlsEchoServer::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    handshakes_failed_.fetch_add(1);
  } else {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
      last_server_name_ = name != nullptr ? name : "";
    }
    handshakes_done_.fetch_add(1);
    bool ok =
        options_.greeting.empty() ||
        SSL_write(ssl, options_.greeting.data(), static_cast<int>(options_.greeting.size())) > 0;
    char buffer[16384];
    while (ok && !listener_.stopping()) {
      int n = SSL_read(ssl, buffer, sizeof(buffer));
      if (n <= 0) break;
      ok = SSL_write(ssl, buffer, n) == n;
    }
  }
  SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace testing
}  // namespace qovix
