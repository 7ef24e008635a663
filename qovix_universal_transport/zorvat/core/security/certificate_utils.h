#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CERTIFICATE_UTILS_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CERTIFICATE_UTILS_H_

// Certificate and key operations of the transport's proofs: key and
// certificate files, PEM chains, chain verification, SHA-256 and RSA
// signatures with SHA-256 (PKCS #1 v1.5).
//
// A chain is verified against the library's default trust store plus the
// extra trust anchors of the verifier's options; nothing is built in. The
// peer's certificates after the leaf are only candidates for building the
// path (untrusted), so a chain that brings its own root proves nothing.
//
//   CertVerifierOptions options;
//   options.extra_trust_anchors_pem.push_back(operator_root_pem);
//   CertVerifier verifier(options);
//   if (!verifier.VerifyPem(chain_pems, /*ignore_self_signed=*/true)) { /* refuse */ }
//
// Thread: any; stateless apart from the verifier's options.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct x509_st;
struct evp_pkey_st;

namespace qovix {
namespace zorvat {

struct X509Deleter {
  void operator()(x509_st* certificate) const;
};
struct EvpKeyDeleter {
  void operator()(evp_pkey_st* key) const;
};
using X509Ptr = std::unique_ptr<x509_st, X509Deleter>;
using EvpKeyPtr = std::unique_ptr<evp_pkey_st, EvpKeyDeleter>;

// The text the key-match test signs.
constexpr char kKeyMatchTestText[] = "plain text for testing key match";

// True when the whole file was read into `*out`; on failure `*out` is left
// as it was.
bool ReadFileBytes(const char* path, std::vector<uint8_t>* out);

// The certificates of the PEM text in order; with `skip_self_signed` those
// whose subject equals their issuer are left out.
std::vector<X509Ptr> ReadPemCertificates(std::string_view pem, bool skip_self_signed);
// The first certificate of the PEM text, or null.
X509Ptr ReadFirstPemCertificate(std::string_view pem);
bool IsSelfSigned(x509_st* certificate);

struct CertVerifierOptions {
  // Trusted roots beside the default store, as PEM texts (each may hold
  // several certificates). Deployments add their operator's root here.
  std::vector<std::string> extra_trust_anchors_pem;
  // Whether the library's default trust store is consulted.
  bool use_default_store = true;
};

class CertVerifier {
 public:
  CertVerifier() = default;
  explicit CertVerifier(CertVerifierOptions options) : options_(std::move(options)) {}

  // The leaf (first) against the trust anchors, the rest only as
  // intermediates. With `ignore_self_signed` self-signed certificates of the
  // chain are not even offered as intermediates.
  bool Verify(const std::vector<X509Ptr>& chain, bool ignore_self_signed) const;
  // The same over PEM texts, one certificate each, leaf first.
  bool VerifyPem(const std::vector<std::string>& chain, bool ignore_self_signed) const;

  const CertVerifierOptions& options() const { return options_; }

 private:
  CertVerifierOptions options_;
};

std::string CertificateToPem(x509_st* certificate);
// 32 bytes, or empty on failure.
std::string Sha256Digest(std::string_view bytes);
// A PKCS #1 or unencrypted PKCS #8 RSA private key, or null.
EvpKeyPtr ReadRsaPrivateKey(std::string_view pem);
// A key with the RSA public part only; null for a key that is not RSA.
EvpKeyPtr CopyRsaPublicKey(evp_pkey_st* key);
// Empty on failure.
std::string SignSha256(evp_pkey_st* key, std::string_view data);
bool VerifySha256Signature(std::string_view certificate_pem, std::string_view data,
                           std::string_view signature);
bool KeyMatchesCertificate(evp_pkey_st* key, std::string_view certificate_pem);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CERTIFICATE_UTILS_H_
