#include "sek_sdk/src/utils/net/tls/tls_transport.h"

#include "platform/boringssl/boringssl.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace commons {
namespace {

constexpr size_t kReadChunk = 4096;

bool isIpLiteral(const std::string& name) {
  uint8_t buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

TlsTransport::TlsTransport(ITlsTransportOwner* owner, SSL_CTX* ctx) : owner_(owner), ctx_(ctx) {
  // A reference of its own: the transport may outlive the context it came
  // from, and makes its connections from this configuration later.
  if (ctx_ != nullptr) SSL_CTX_up_ref(ctx_);
}

TlsTransport::~TlsTransport() {
  freeConnection();
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

void TlsTransport::freeConnection() {
  if (ssl_ != nullptr) SSL_free(ssl_);  // frees both BIOs
  ssl_ = nullptr;
  read_bio_ = nullptr;
  write_bio_ = nullptr;
  state_ = kTlsIdle;
}

bool TlsTransport::init(const std::string& server_name) {
  freeConnection();
  if (ctx_ == nullptr) return false;
  ssl_ = SSL_new(ctx_);
  if (ssl_ == nullptr) return false;
  read_bio_ = BIO_new(BIO_s_mem());
  write_bio_ = read_bio_ != nullptr ? BIO_new(BIO_s_mem()) : nullptr;
  if (read_bio_ == nullptr || write_bio_ == nullptr) {
    if (read_bio_ != nullptr) BIO_free(read_bio_);
    read_bio_ = nullptr;
    freeConnection();
    return false;
  }
  SSL_set_bio(ssl_, read_bio_, write_bio_);
  SSL_set_connect_state(ssl_);
  server_name_ = server_name;
  return true;
}

bool TlsTransport::startHandshake() {
  if (ssl_ == nullptr || state_ != kTlsIdle) return false;
  if (server_name_.empty()) {
    commons::log(kLogWarning, "[tls] no server name to verify the certificate against");
    return false;
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  int named = 0;
  if (isIpLiteral(server_name_)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(param, server_name_.c_str());
  } else {
    named = X509_VERIFY_PARAM_set1_host(param, server_name_.data(), server_name_.size()) == 1 &&
            SSL_set_tlsext_host_name(ssl_, server_name_.c_str()) == 1;
  }
  if (named != 1) {
    commons::log(kLogWarning, "[tls] cannot set the server name to verify");
    ERR_clear_error();
    return false;
  }
  state_ = kTlsHandshaking;
  SSL_do_handshake(ssl_);
  ERR_clear_error();
  flush();
  return true;
}

void TlsTransport::fail(const char* what) {
  uint32_t code = ERR_get_error();
  char text[256] = {0};
  ERR_error_string_n(code, text, sizeof(text));
  long verify = ssl_ != nullptr ? SSL_get_verify_result(ssl_) : X509_V_OK;
  commons::log(kLogWarning, "[tls] failed %s with code: %u, %s (certificate: %s)", what, code, text,
               X509_verify_cert_error_string(verify));
  ERR_clear_error();
  state_ = kTlsFailed;
}

int TlsTransport::onReceived(const uint8_t* data, size_t length) {
  // A failed connection reads nothing more: taking its bytes would only
  // pile them up.
  if (state_ == kTlsIdle || state_ == kTlsFailed || ssl_ == nullptr) return 0;
  size_t total = 0;
  while (total < length) {
    size_t chunk = length - total;
    if (chunk > 0x40000000) chunk = 0x40000000;
    int written = BIO_write(read_bio_, data + total, static_cast<int>(chunk));
    if (written <= 0) break;
    total += static_cast<size_t>(written);
    if (state_ == kTlsHandshaking) {
      int r = SSL_do_handshake(ssl_);
      if (r == 1) {
        state_ = kTlsEstablished;
        // The client's last handshake flight (TLS 1.3 Finished) must leave
        // now: the server may wait for it before it says anything.
        flush();
        owner_->onTlsHandshakeDone(true);
        // Application bytes that came with the end of the handshake.
        if (state_ == kTlsEstablished) readApplicationData();
      } else {
        int error = SSL_get_error(ssl_, r);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
          flush();
        } else {
          fail("handshake");
          owner_->onTlsHandshakeDone(false);
          return static_cast<int>(total);
        }
      }
    } else if (state_ == kTlsEstablished) {
      readApplicationData();
    }
  }
  if (total < length) {
    commons::log(kLogWarning, "[bio] failed to write received data");
    return 0;
  }
  return static_cast<int>(total);
}

void TlsTransport::readApplicationData() {
  if (read_buffer_.size() < kReadChunk) read_buffer_.assign(kReadChunk, 0);
  while (state_ == kTlsEstablished) {
    int n = SSL_read(ssl_, read_buffer_.data(), static_cast<int>(read_buffer_.size()));
    if (n <= 0) {
      int error = SSL_get_error(ssl_, n);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE &&
          error != SSL_ERROR_ZERO_RETURN) {
        fail("read");
      }
      ERR_clear_error();
      break;
    }
    owner_->onTlsData(read_buffer_.data(), static_cast<size_t>(n));
  }
  // Reading may have queued records of our own (alerts, key updates).
  flush();
}

int TlsTransport::send(const uint8_t* data, size_t length) {
  if (length == 0 || state_ != kTlsEstablished) return 0;
  size_t total = 0;
  while (total < length) {
    size_t chunk = length - total;
    if (chunk > 0x40000000) chunk = 0x40000000;
    int n = SSL_write(ssl_, data + total, static_cast<int>(chunk));
    if (n <= 0) {
      ERR_clear_error();
      return kTlsSendFailed;
    }
    if (!flush()) return kTlsSendFailed;
    total += static_cast<size_t>(n);
  }
  return static_cast<int>(total);
}

bool TlsTransport::flush() {
  if (state_ == kTlsIdle || state_ == kTlsFailed || write_bio_ == nullptr) return false;
  while (size_t pending = BIO_pending(write_bio_)) {
    if (write_buffer_.size() < pending) write_buffer_.resize(pending);
    int n = BIO_read(write_bio_, write_buffer_.data(), static_cast<int>(write_buffer_.size()));
    if (n <= 0) return false;
    if (owner_->sendTlsRecord(write_buffer_.data(), static_cast<size_t>(n)) < 1) return false;
  }
  return true;
}

}  // namespace commons
}  // namespace qovix
