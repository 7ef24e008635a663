#include "testing/tls_server/test_certificates.h"

#include "platform/boringssl/boringssl.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/nid.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace qovix {
namespace testing {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "test certificate generation failed: %s\n", what);
    abort();
  }
}

Key makeKey() {
  EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  check(ec != nullptr && EC_KEY_generate_key(ec) == 1, "EC key");
  Key key(EVP_PKEY_new());
  check(key && EVP_PKEY_assign_EC_KEY(key.get(), ec) == 1, "EVP key");
  return key;
}

Key makeRsaKey() {
  RSA* rsa = RSA_new();
  BIGNUM* exponent = BN_new();
  check(rsa != nullptr && exponent != nullptr && BN_set_word(exponent, RSA_F4) == 1 &&
            RSA_generate_key_ex(rsa, 2048, exponent, nullptr) == 1,
        "RSA key");
  BN_free(exponent);
  Key key(EVP_PKEY_new());
  check(key && EVP_PKEY_assign_RSA(key.get(), rsa) == 1, "EVP RSA key");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  X509_EXTENSION_free(ext);
}

// Issued by `issuer` (self-signed when null); `san` empty for a CA.
Cert makeCertificate(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                     const std::string& san, long not_after_seconds) {
  static long serial = 1;
  Cert cert(X509_new());
  check(cert && X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3 * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after_seconds);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const uint8_t*>("Qovix tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const uint8_t*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  if (san.empty()) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name, san.c_str());
  }
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

std::string certificatePem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(PEM_write_bio_X509(bio, cert) == 1, "certificate PEM");
  const uint8_t* data = nullptr;
  size_t length = 0;
  BIO_mem_contents(bio, &data, &length);
  std::string pem(reinterpret_cast<const char*>(data), length);
  BIO_free(bio);
  return pem;
}

std::string keyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  const uint8_t* data = nullptr;
  size_t length = 0;
  BIO_mem_contents(bio, &data, &length);
  std::string pem(reinterpret_cast<const char*>(data), length);
  BIO_free(bio);
  return pem;
}

TestCertificate leaf(const char* cn, const std::string& san, X509* ca, EVP_PKEY* ca_key,
                     long not_after) {
  Key key = makeKey();
  Cert cert = makeCertificate(cn, key.get(), ca, ca_key, san, not_after);
  return TestCertificate{certificatePem(cert.get()), keyPem(key.get())};
}

TestCertificate edgeLeaf(const std::string& suffix, EVP_PKEY* key, X509* ca, EVP_PKEY* ca_key,
                         long not_after = 30 * 86400) {
  const std::string name = "*" + suffix;
  Cert cert = makeCertificate(name.c_str(), key, ca, ca_key, "DNS:" + name, not_after);
  return TestCertificate{certificatePem(cert.get()), keyPem(key)};
}

TestPki* makePki() {
  auto* pki = new TestPki();
  const long kDay = 86400;
  Key ca_key = makeKey();
  Cert ca = makeCertificate("Qovix Test CA", ca_key.get(), nullptr, nullptr, "", 30 * kDay);
  Key rogue_key = makeKey();
  Cert rogue =
      makeCertificate("Qovix Untrusted CA", rogue_key.get(), nullptr, nullptr, "", 30 * kDay);
  const std::string good_san = std::string("DNS:") + TestPki::kHostName + ",IP:127.0.0.1";
  pki->ca_pem = certificatePem(ca.get());
  pki->good = leaf(TestPki::kHostName, good_san, ca.get(), ca_key.get(), 30 * kDay);
  pki->wrong_host = leaf(TestPki::kOtherHostName, std::string("DNS:") + TestPki::kOtherHostName,
                         ca.get(), ca_key.get(), 30 * kDay);
  pki->untrusted = leaf(TestPki::kHostName, good_san, rogue.get(), rogue_key.get(), 30 * kDay);
  pki->expired = leaf(TestPki::kHostName, good_san, ca.get(), ca_key.get(), -kDay);
  Key edge_key = makeRsaKey();
  pki->edge = edgeLeaf(TestPki::kEdgeSuffix, edge_key.get(), ca.get(), ca_key.get());
  pki->edge_wrong_host =
      edgeLeaf(TestPki::kOtherEdgeSuffix, edge_key.get(), ca.get(), ca_key.get());
  pki->edge_untrusted =
      edgeLeaf(TestPki::kEdgeSuffix, edge_key.get(), rogue.get(), rogue_key.get());
  pki->edge_expired = edgeLeaf(TestPki::kEdgeSuffix, edge_key.get(), ca.get(), ca_key.get(), -kDay);
  return pki;
}

}  // namespace

const TestPki& testPki() {
  static const TestPki* pki = makePki();
  return *pki;
}

SSL_CTX* makeTestServerContext(const TestCertificate& certificate) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  if (ctx == nullptr) return nullptr;
  BIO* cert_bio = BIO_new_mem_buf(certificate.certificate_pem.data(),
                                  static_cast<int>(certificate.certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio =
      BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace testing
}  // namespace qovix
