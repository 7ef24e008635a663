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
// Used on the server's transport thread.

#include <memory>
#include <string>

#include "qovix_universal_transport/zorvat/core/security/proof.h"

namespace qovix {
namespace testing {

// Null when the certificate does not load: its chain (leaf first) must lead
// to `trust_pem` and `key_pem` must be the leaf's RSA key.
std::shared_ptr<zorvat::ProofSource> makeStandInProofSource(const std::string& chain_pem,
                                                            const std::string& key_pem,
                                                            const std::string& trust_pem);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_SERVER_STAND_IN_PROOF_SOURCE_H_
