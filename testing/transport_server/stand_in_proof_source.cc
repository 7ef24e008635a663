#include "testing/transport_server/stand_in_proof_source.h"

#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/security/certificate_names.h"
#include "qovix_universal_transport/zorvat/core/security/certificate_utils.h"

namespace qovix {
namespace testing {
namespace {

// Hands the proof on with the presented chain in place of the loaded one,
// and the signature changed when forging.
class PresentingCallback final : public zorvat::ProofCallback {
 public:
  PresentingCallback(std::unique_ptr<zorvat::ProofCallback> inner, zorvat::CertificateChain chain,
                     bool forge)
      : inner_(std::move(inner)), chain_(std::move(chain)), forge_(forge) {}
  void Run(bool ok, const zorvat::CertificateChain& chain, const std::string& proof) override {
    std::string signature = proof;
    if (forge_ && !signature.empty()) signature[signature.size() / 2] ^= 0x5a;
    inner_->Run(ok, chain_ != nullptr ? chain_ : chain, signature);
  }

 private:
  std::unique_ptr<zorvat::ProofCallback> inner_;
  zorvat::CertificateChain chain_;
  bool forge_;
};

class StandInProofSource final : public zorvat::ProofSource {
 public:
  StandInProofSource(const zorvat::ProofSourceConfig& config, std::string name,
                     zorvat::CertificateChain presented, bool forge)
      : zorvat::ProofSource(config),
        name_(std::move(name)),
        presented_(std::move(presented)),
        forge_(forge) {}

  void ComputeProof(std::string_view server_address, const std::string& /*hostname*/,
                    std::string_view server_config, std::string_view client_hello,
                    std::unique_ptr<zorvat::ProofCallback> callback) override {
    if (presented_ != nullptr || forge_) {
      callback = std::make_unique<PresentingCallback>(std::move(callback), presented_, forge_);
    }
    zorvat::ProofSource::ComputeProof(server_address, name_, server_config, client_hello,
                                      std::move(callback));
  }

 private:
  // A name of the certificate: its material is found under it.
  std::string name_;
  zorvat::CertificateChain presented_;
  bool forge_;
};

}  // namespace

std::shared_ptr<zorvat::ProofSource> makeStandInProofSource(const std::string& chain_pem,
                                                            const std::string& key_pem,
                                                            const std::string& trust_pem,
                                                            const StandInProofOptions& options) {
  const std::set<std::string> names = zorvat::GetPemCertificateNames(chain_pem);
  if (names.empty() || names.rbegin()->empty()) return nullptr;
  zorvat::CertificateChain presented;
  if (!options.presentedChainPem.empty()) {
    std::vector<std::string> chain;
    for (const zorvat::X509Ptr& certificate :
         zorvat::ReadPemCertificates(options.presentedChainPem, true)) {
      chain.push_back(zorvat::CertificateToPem(certificate.get()));
    }
    if (chain.empty()) return nullptr;
    presented = std::make_shared<const std::vector<std::string>>(std::move(chain));
  }
  zorvat::ProofSourceConfig config;
  config.verifier.extra_trust_anchors_pem.push_back(trust_pem);
  config.verifier.use_default_store = false;
  auto source =
      std::make_shared<StandInProofSource>(config, *names.rbegin(), presented, options.forge);
  if (!source->LoadCertificatePem(chain_pem, key_pem, "stand-in chain", "stand-in key")) {
    return nullptr;
  }
  return source;
}

std::shared_ptr<zorvat::ProofSource> makeEdgeProofSource(const TestCertificate& certificate,
                                                         StandInProofOptions options) {
  const TestPki& pki = testPki();
  if (!certificate.certificate_pem.empty() &&
      certificate.certificate_pem != pki.edge.certificate_pem) {
    options.presentedChainPem = certificate.certificate_pem;
  }
  return makeStandInProofSource(pki.edge.certificate_pem, pki.edge.key_pem, pki.ca_pem, options);
}

}  // namespace testing
}  // namespace qovix
