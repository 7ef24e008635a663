#include "testing/transport_server/stand_in_proof_source.h"

#include <set>
#include <string_view>
#include <utility>

#include "qovix_universal_transport/zorvat/core/security/certificate_names.h"

namespace qovix {
namespace testing {
namespace {

class StandInProofSource final : public zorvat::ProofSource {
 public:
  StandInProofSource(const zorvat::ProofSourceConfig& config, std::string name)
      : zorvat::ProofSource(config), name_(std::move(name)) {}

  void ComputeProof(std::string_view server_address, const std::string& /*hostname*/,
                    std::string_view server_config, std::string_view client_hello,
                    std::unique_ptr<zorvat::ProofCallback> callback) override {
    zorvat::ProofSource::ComputeProof(server_address, name_, server_config, client_hello,
                                      std::move(callback));
  }

 private:
  // A name of the certificate: its material is found under it.
  std::string name_;
};

}  // namespace

std::shared_ptr<zorvat::ProofSource> makeStandInProofSource(const std::string& chain_pem,
                                                            const std::string& key_pem,
                                                            const std::string& trust_pem) {
  const std::set<std::string> names = zorvat::GetPemCertificateNames(chain_pem);
  if (names.empty() || names.rbegin()->empty()) return nullptr;
  zorvat::ProofSourceConfig config;
  config.verifier.extra_trust_anchors_pem.push_back(trust_pem);
  config.verifier.use_default_store = false;
  auto source = std::make_shared<StandInProofSource>(config, *names.rbegin());
  if (!source->LoadCertificatePem(chain_pem, key_pem, "stand-in chain", "stand-in key")) {
    return nullptr;
  }
  return source;
}

}  // namespace testing
}  // namespace qovix
