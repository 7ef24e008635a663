#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_PROOF_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_PROOF_H_

// Proofs of the server's identity in the transport handshake. The server
// signs (RSA PKCS #1 v1.5, SHA-256) the signature context, the SHA-256 of the
// client hello and its server config with the key of a certificate whose
// names cover the host name the client asked for; the client verifies the
// chain, the host name and the signature.
//
// Signed data, the wire contract of both ends:
//   64 blanks | kProofSignatureLabel | 0x00 | SHA-256(client hello) | server config
//
//   ProofSource source(config);             // loads every certificate entry once
//   source.ComputeProof(address, "media.edge.test", server_config, client_hello,
//                       std::move(callback));        // Run() before it returns
//   auto verifier = CreateProofVerifier(verifier_options);
//   verifier->VerifyProof("media.edge.test", 443, server_config, client_hello, chain, proof,
//                         nullptr);
//
// A ProofSource serves one request at a time (it reuses its signing buffer);
// a ProofVerifier is re-entrant.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qovix_universal_transport/zorvat/core/security/certificate_utils.h"

namespace qovix {
namespace zorvat {

// The label of the signature context; both ends must use the same.
constexpr char kProofSignatureLabel[] = "Qovix transport server config signature";

// The signature context: 64 blanks, the label, a zero byte.
std::string_view ProofSignatureContext();

// A chain as the proof source hands it out: PEM texts, leaf first. Shared so
// that a result may outlive a reload without a copy.
using CertificateChain = std::shared_ptr<const std::vector<std::string>>;

struct CertificateEntry {
  std::string chain_path;
  std::string key_path;
};

struct ProofSourceConfig {
  std::vector<CertificateEntry> certificates;
  // Checks the server's own chains at load.
  CertVerifierOptions verifier;
};

// Receives a proof: ok is false when no certificate covers the host name.
class ProofCallback {
 public:
  virtual ~ProofCallback() = default;
  virtual void Run(bool ok, const CertificateChain& chain, const std::string& proof) = 0;
};

class ProofSource {
 public:
  explicit ProofSource(const ProofSourceConfig& config);
  virtual ~ProofSource();
  ProofSource(const ProofSource&) = delete;
  ProofSource& operator=(const ProofSource&) = delete;

  // Loads one entry: the chain must verify and the key must match its leaf;
  // each name of the leaf then maps to the material (a later entry replaces
  // an earlier one of the same name).
  bool LoadCertificate(const std::string& chain_path, const std::string& key_path);
  // The same from PEM texts held in memory; the names only label log lines.
  bool LoadCertificatePem(std::string_view chain_pem, std::string_view key_pem,
                          const std::string& chain_name, const std::string& key_name);

  // Runs `callback` once, before returning, with the proof of the first
  // material (in byte order of the name patterns) that covers `hostname`.
  virtual void ComputeProof(std::string_view server_address, const std::string& hostname,
                            std::string_view server_config, std::string_view client_hello,
                            std::unique_ptr<ProofCallback> callback);

  size_t material_count() const { return materials_.size(); }

 protected:
  ProofSource() = default;

 private:
  struct ProofMaterial {
    CertificateChain chain;
    EvpKeyPtr key;
  };
  bool LoadChain(std::string_view pem, const std::string& name, std::vector<std::string>* chain);

  CertVerifier verifier_;
  std::map<std::string, ProofMaterial> materials_;
  std::vector<uint8_t> signing_buffer_;
};

class ProofVerifier {
 public:
  explicit ProofVerifier(CertVerifierOptions options) : verifier_(std::move(options)) {}
  virtual ~ProofVerifier() = default;

  // True when the chain verifies, its leaf covers `hostname` and `proof` is
  // its signature over the server config and the client hello.
  // `error_details` is not written.
  virtual bool VerifyProof(const std::string& hostname, uint16_t port,
                           std::string_view server_config, std::string_view client_hello,
                           const std::vector<std::string>& chain, std::string_view proof,
                           std::string* error_details) const;

 private:
  CertVerifier verifier_;
};

std::unique_ptr<ProofVerifier> CreateProofVerifier(CertVerifierOptions options);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_PROOF_H_
