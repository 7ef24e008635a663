#include "testing/tls_server/tls_echo_server.h"

#include "platform/boringssl/boringssl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace qovix {
namespace testing {
namespace {

SSL_CTX* makeServerContext(const TlsEchoServer::Options& options) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  if (ctx == nullptr) return nullptr;
  BIO* cert_bio = BIO_new_mem_buf(options.certificate.certificate_pem.data(),
                                  static_cast<int>(options.certificate.certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(options.certificate.key_pem.data(),
                                 static_cast<int>(options.certificate.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (ok && options.min_version != 0)
    ok = SSL_CTX_set_min_proto_version(ctx, options.min_version) == 1;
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
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || pipe(wake_) != 0) {
    return false;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

void TlsEchoServer::stop() {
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
  if (listen_fd_ >= 0) close(listen_fd_);
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  listen_fd_ = -1;
}

std::string TlsEchoServer::lastServerName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_server_name_;
}

void TlsEchoServer::acceptLoop() {
  while (!stopping_.load()) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connection_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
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
    while (ok && !stopping_.load()) {
      int n = SSL_read(ssl, buffer, sizeof(buffer));
      if (n <= 0) break;
      ok = SSL_write(ssl, buffer, n) == n;
    }
  }
  SSL_free(ssl);
  ERR_clear_error();
  std::lock_guard<std::mutex> lock(mutex_);
  connection_fds_.erase(std::remove(connection_fds_.begin(), connection_fds_.end(), fd),
                        connection_fds_.end());
  close(fd);
}

}  // namespace testing
}  // namespace qovix
