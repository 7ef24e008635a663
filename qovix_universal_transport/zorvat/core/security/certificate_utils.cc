#include "qovix_universal_transport/zorvat/core/security/certificate_utils.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/boringssl/boringssl.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

#include <openssl/bio.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace qovix {
namespace zorvat {
namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

BioPtr MemoryBio(std::string_view bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

bool VerifyWithKey(EVP_PKEY* key, std::string_view data, std::string_view signature) {
  if (key == nullptr) return false;
  bssl::ScopedEVP_MD_CTX context;
  return EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) > 0 &&
         EVP_DigestVerifyUpdate(context.get(), data.data(), data.size()) > 0 &&
         EVP_DigestVerifyFinal(context.get(), reinterpret_cast<const uint8_t*>(signature.data()),
                               signature.size()) == 1;
}

}  // namespace

void X509Deleter::operator()(X509* certificate) const { X509_free(certificate); }
void EvpKeyDeleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

bool ReadFileBytes(const char* path, std::vector<uint8_t>* out) {
  if (path == nullptr || out == nullptr) return false;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  // Only regular files have a size to read (a directory opens too).
  struct stat status = {};
  bool ok = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
  std::vector<uint8_t> bytes;
  if (ok) {
    bytes.resize(static_cast<size_t>(status.st_size));
    // A short read (the file shrank meanwhile) fails.
    ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  }
  std::fclose(file);
  if (ok) out->swap(bytes);
  return ok;
}

bool IsSelfSigned(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  X509_NAME* issuer = X509_get_issuer_name(certificate);
  return subject != nullptr && issuer != nullptr && X509_NAME_cmp(subject, issuer) == 0;
}

std::vector<X509Ptr> ReadPemCertificates(std::string_view pem, bool skip_self_signed) {
  std::vector<X509Ptr> certificates;
  BioPtr bio = MemoryBio(pem);
  if (bio == nullptr) return certificates;
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509Ptr owned(certificate);
    if (skip_self_signed && IsSelfSigned(certificate)) continue;
    certificates.push_back(std::move(owned));
  }
  ERR_clear_error();  // the end of the text reads as an error
  return certificates;
}

X509Ptr ReadFirstPemCertificate(std::string_view pem) {
  BioPtr bio = MemoryBio(pem);
  if (bio == nullptr) return nullptr;
  X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (certificate == nullptr) ERR_clear_error();
  return certificate;
}

bool CertVerifier::Verify(const std::vector<X509Ptr>& chain, bool ignore_self_signed) const {
  if (chain.empty() || chain[0] == nullptr) {
    TransportLogf(kTransportLogInfo, "No pem cert loaded");
    return false;
  }
  struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
  };
  std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
  if (store == nullptr) {
    TransportLogf(kTransportLogInfo, "Error creating X509_STORE_CTX object");
    return false;
  }
  if (options_.use_default_store && X509_STORE_set_default_paths(store.get()) != 1) {
    TransportLogf(kTransportLogInfo, "Error loading the system-wide CA certificates");
    return false;
  }
  for (const std::string& anchors : options_.extra_trust_anchors_pem) {
    for (const X509Ptr& anchor : ReadPemCertificates(anchors, false)) {
      // A duplicate of a default root is refused by the store; harmless.
      if (X509_STORE_add_cert(store.get(), anchor.get()) != 1) ERR_clear_error();
    }
  }
  // The rest of the peer's chain may only serve as intermediates.
  struct StackDeleter {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
  };
  std::unique_ptr<STACK_OF(X509), StackDeleter> untrusted(sk_X509_new_null());
  if (untrusted == nullptr) return false;
  for (size_t i = 0; i < chain.size(); ++i) {
    X509* certificate = chain[i].get();
    if (certificate == nullptr) continue;
    if (ignore_self_signed && IsSelfSigned(certificate)) {
      char issuer[256] = {};
      X509_NAME_oneline(X509_get_issuer_name(certificate), issuer, sizeof(issuer));
      TransportLogf(kTransportLogDebug, "ignore self signed cert: %s", issuer);
      continue;
    }
    if (i > 0 && !sk_X509_push(untrusted.get(), certificate)) return false;
  }
  struct ContextDeleter {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
  };
  std::unique_ptr<X509_STORE_CTX, ContextDeleter> context(X509_STORE_CTX_new());
  if (context == nullptr) {
    TransportLogf(kTransportLogInfo, "Error creating X509_STORE_CTX object");
    return false;
  }
  if (X509_STORE_CTX_init(context.get(), store.get(), chain[0].get(), untrusted.get()) != 1) {
    TransportLogf(kTransportLogInfo, "Error initializing verification context");
    return false;
  }
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_CHECK_SS_SIGNATURE);
  if (X509_verify_cert(context.get()) == 1) return true;
  const int error = X509_STORE_CTX_get_error(context.get());
  X509* at_fault = X509_STORE_CTX_get_current_cert(context.get());
  ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo)
      << "Error verifying the certificate, reason: " << X509_verify_cert_error_string(error)
      << ", depth: " << X509_STORE_CTX_get_error_depth(context.get())
      << ", x509: " << (at_fault != nullptr ? CertificateToPem(at_fault) : std::string());
  ERR_clear_error();
  return false;
}

bool CertVerifier::VerifyPem(const std::vector<std::string>& chain, bool ignore_self_signed) const {
  std::vector<X509Ptr> certificates;
  for (const std::string& pem : chain) {
    X509Ptr certificate = ReadFirstPemCertificate(pem);
    if (certificate == nullptr) {
      ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo) << "Fail to read x509 cert from content: " << pem;
      return false;
    }
    certificates.push_back(std::move(certificate));
  }
  return Verify(certificates, ignore_self_signed);
}

std::string CertificateToPem(X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (bio == nullptr || certificate == nullptr || PEM_write_bio_X509(bio.get(), certificate) != 1) {
    return std::string();
  }
  const uint8_t* contents = nullptr;
  size_t length = 0;
  if (BIO_mem_contents(bio.get(), &contents, &length) != 1) return std::string();
  return std::string(reinterpret_cast<const char*>(contents), length);
}

std::string Sha256Digest(std::string_view bytes) {
  bssl::ScopedEVP_MD_CTX context;
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

EvpKeyPtr ReadRsaPrivateKey(std::string_view pem) {
  BioPtr bio = MemoryBio(pem);
  if (bio == nullptr) return nullptr;
  RSA* rsa = PEM_read_bio_RSAPrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (rsa == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  EvpKeyPtr key(EVP_PKEY_new());
  if (key == nullptr || EVP_PKEY_assign_RSA(key.get(), rsa) != 1) {
    RSA_free(rsa);
    return nullptr;
  }
  return key;
}

EvpKeyPtr CopyRsaPublicKey(EVP_PKEY* key) {
  if (key == nullptr || EVP_PKEY_id(key) != EVP_PKEY_RSA) return nullptr;
  RSA* copy = RSAPublicKey_dup(EVP_PKEY_get0_RSA(key));
  EvpKeyPtr result(EVP_PKEY_new());
  if (copy == nullptr || result == nullptr || EVP_PKEY_assign_RSA(result.get(), copy) != 1) {
    RSA_free(copy);
    return nullptr;
  }
  return result;
}

std::string SignSha256(EVP_PKEY* key, std::string_view data) {
  if (key == nullptr) return std::string();
  bssl::ScopedEVP_MD_CTX context;
  size_t length = 0;
  if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) <= 0 ||
      EVP_DigestSignUpdate(context.get(), data.data(), data.size()) <= 0 ||
      EVP_DigestSignFinal(context.get(), nullptr, &length) <= 0) {
    return std::string();
  }
  std::string signature(length, '\0');
  if (EVP_DigestSignFinal(context.get(), reinterpret_cast<uint8_t*>(signature.data()), &length) <=
      0) {
    return std::string();
  }
  signature.resize(length);
  return signature;
}

bool VerifySha256Signature(std::string_view certificate_pem, std::string_view data,
                           std::string_view signature) {
  X509Ptr certificate = ReadFirstPemCertificate(certificate_pem);
  if (certificate == nullptr) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo)
        << "Fail to read cert from contenct: " << certificate_pem;
    return false;
  }
  EvpKeyPtr key(X509_get_pubkey(certificate.get()));
  const bool ok = VerifyWithKey(key.get(), data, signature);
  if (!ok) ERR_clear_error();
  return ok;
}

bool KeyMatchesCertificate(EVP_PKEY* key, std::string_view certificate_pem) {
  X509Ptr certificate = ReadFirstPemCertificate(certificate_pem);
  if (certificate == nullptr) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo)
        << "Fail to read cert from contenct: " << certificate_pem;
    return false;
  }
  const std::string_view text(kKeyMatchTestText, sizeof(kKeyMatchTestText) - 1);
  const std::string signature = SignSha256(key, text);
  EvpKeyPtr public_key(X509_get_pubkey(certificate.get()));
  return !signature.empty() && VerifyWithKey(public_key.get(), text, signature);
}

}  // namespace zorvat
}  // namespace qovix
