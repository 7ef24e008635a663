#ifndef TESTING_TRANSPORT_SERVER_STAND_IN_PROOF_SOURCE_H_
#define TESTING_TRANSPORT_SERVER_STAND_IN_PROOF_SOURCE_H_

// The proof source of a loopback transport server: it presents its one
// certificate, signing with its key, whatever name the client asks for,
// as a server set up with that certificate would. Whether the name is
// covered is the client's check.
//
//   HandshakeSecurity security;
//   security.proof_source = makeStandInProofSource(pki.edge.certificate_pem,
//                                                  pki.edge.key_pem, pki.ca_pem);
//
// A server that should be refused can present another chain than the one
// it loaded (an expired certificate, or one from a CA nobody trusts, over
// the same key), or forge its proofs (a signature the key did not make).
//
// Used on the server's transport thread.

#include <memory>
#include <string>

#include "qovix_universal_transport/zorvat/core/security/proof.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace testing {

struct StandInProofOptions {
  // PEM chain (leaf first) presented in place of the loaded one; its leaf
  // must carry the loaded key for the proof to match. Empty presents the
  // loaded chain.
  std::string presentedChainPem;
  // Every proof has one byte changed after signing.
  bool forge = false;
};

// Null when the certificate does not load: its chain (leaf first) must lead
// to `trust_pem` and `key_pem` must be the leaf's RSA key.
std::shared_ptr<zorvat::ProofSource> makeStandInProofSource(
    const std::string& chain_pem, const std::string& key_pem, const std::string& trust_pem,
    const StandInProofOptions& options = StandInProofOptions());

// A stand-in over the test PKI's edge key that presents `certificate` (an
// edge certificate of the test PKI; testPki().edge when empty).
std::shared_ptr<zorvat::ProofSource> makeEdgeProofSource(
    const TestCertificate& certificate, StandInProofOptions options = StandInProofOptions());

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_SERVER_STAND_IN_PROOF_SOURCE_H_
