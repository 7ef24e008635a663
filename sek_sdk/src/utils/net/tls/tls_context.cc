#include "sek_sdk/src/utils/net/tls/tls_context.h"

#include "platform/boringssl/boringssl.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/tls/tls_root_certificates.h"
#include "sek_sdk/src/utils/net/tls/tls_transport.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {
namespace {

Mutex g_anchor_mutex;
std::string& additionalAnchors() REQUIRES(g_anchor_mutex) {
  static std::string* pem = new std::string();
  return *pem;
}

// Adds every certificate of `pem` to the store; the number added.
int addPemToStore(X509_STORE* store, const char* pem, size_t length) {
  BIO* bio = BIO_new_mem_buf(pem, static_cast<int>(length));
  if (bio == nullptr) return 0;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the text leaves a "no start line" error
  return added;
}

}  // namespace

const char TlsContext::kCipherList[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

void setTlsAdditionalTrustAnchors(const std::string& pem) {
  MutexLock lock(&g_anchor_mutex);
  additionalAnchors() = pem;
}

std::string tlsAdditionalTrustAnchors() {
  MutexLock lock(&g_anchor_mutex);
  return additionalAnchors();
}

TlsContext::TlsContext() = default;

TlsContext::~TlsContext() {
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

bool TlsContext::init() {
  if (isValid()) return true;
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  if (ctx == nullptr) return false;
  bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_strict_cipher_list(ctx, kCipherList) == 1;
  if (!ok) {
    commons::log(kLogError, "[tls] cannot configure the TLS context");
    SSL_CTX_free(ctx);
    ERR_clear_error();
    return false;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (store == nullptr) {
    commons::log(kLogWarning,
                 "No X509 store found for SSL context while loading system certificates");
  } else {
    // Only these anchors: no system or default certificate paths.
    for (std::string_view root : embeddedRootCertificates())
      addPemToStore(store, root.data(), root.size());
    std::string extra = tlsAdditionalTrustAnchors();
    if (!extra.empty()) addPemToStore(store, extra.data(), extra.size());
  }
  ctx_ = ctx;
  return true;
}

bool TlsContext::addTrustAnchors(const std::string& pem) {
  if (ctx_ == nullptr || pem.empty()) return false;
  X509_STORE* store = SSL_CTX_get_cert_store(ctx_);
  return store != nullptr && addPemToStore(store, pem.data(), pem.size()) > 0;
}

std::unique_ptr<TlsTransport> TlsContext::createTransport(ITlsTransportOwner* owner) {
  if (owner == nullptr || !isValid()) return nullptr;
  return std::make_unique<TlsTransport>(owner, ctx_);
}

}  // namespace commons
}  // namespace qovix
