#include "qovix_universal_transport/zorvat/core/security/proof.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "platform/boringssl/boringssl.h"
#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "qovix_universal_transport/zorvat/core/security/certificate_names.h"
#include "qovix_universal_transport/zorvat/core/security/secure_memory.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace qovix {
namespace zorvat {
namespace {

std::string BuildSignatureContext() {
  std::string context(64, ' ');
  context.append(kProofSignatureLabel, sizeof(kProofSignatureLabel));  // with its zero byte
  return context;
}

std::string LowerHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

// "<n> bytes, sha256 <first 8 bytes>": enough to match a failure with a
// capture, without writing hello contents (a hello may carry a login token).
std::string Fingerprint(std::string_view bytes) {
  return std::to_string(bytes.size()) + " bytes, sha256 " +
         LowerHex(std::string_view(Sha256Digest(bytes)).substr(0, 8));
}

}  // namespace

std::string_view ProofSignatureContext() {
  static const std::string kContext = BuildSignatureContext();
  return kContext;
}

ProofSource::ProofSource(const ProofSourceConfig& config)
    : verifier_(config.verifier), signing_buffer_(ProofSignatureContext().size(), 0) {
  // Always in place: certificates loaded later sign with the same buffer.
  std::memcpy(signing_buffer_.data(), ProofSignatureContext().data(),
              ProofSignatureContext().size());
  for (const CertificateEntry& entry : config.certificates) {
    LoadCertificate(entry.chain_path, entry.key_path);
  }
  if (config.certificates.empty()) {
    TransportLogf(kTransportLogWarning, "Empty certificate config in proof source config");
  }
}

ProofSource::~ProofSource() = default;

bool ProofSource::LoadChain(std::string_view pem, const std::string& chain_path,
                            std::vector<std::string>* chain) {
  std::vector<X509Ptr> certificates = ReadPemCertificates(pem, true);
  if (certificates.empty()) {
    TransportLogf(kTransportLogInfo, "Fail to load cert from file: %s", chain_path.c_str());
    return false;
  }
  for (const X509Ptr& certificate : certificates) {
    chain->push_back(CertificateToPem(certificate.get()));
  }
  if (!verifier_.Verify(certificates, true)) {
    TransportLogf(kTransportLogInfo, "Fail to verify cert from file: %s", chain_path.c_str());
    return false;
  }
  return true;
}

bool ProofSource::LoadCertificate(const std::string& chain_path, const std::string& key_path) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(chain_path.c_str(), &bytes) || bytes.empty()) {
    TransportLogf(kTransportLogInfo, "Fail to read chain file: %s", chain_path.c_str());
    TransportLogf(kTransportLogInfo, "Fail to load and verify cert from file: %s",
                  chain_path.c_str());
    return false;
  }
  std::vector<uint8_t> key_bytes;
  if (!ReadFileBytes(key_path.c_str(), &key_bytes)) {
    TransportLogf(kTransportLogInfo, "Fail to read key file: %s", key_path.c_str());
  }
  const bool loaded = LoadCertificatePem(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      std::string_view(reinterpret_cast<const char*>(key_bytes.data()), key_bytes.size()),
      chain_path, key_path);
  // The key file's text is a secret: wipe the copy.
  WipeMemory(key_bytes.data(), key_bytes.size());
  return loaded;
}

bool ProofSource::LoadCertificatePem(std::string_view chain_pem, std::string_view key_pem,
                                     const std::string& chain_path, const std::string& key_path) {
  std::vector<std::string> chain;
  if (!LoadChain(chain_pem, chain_path, &chain)) {
    TransportLogf(kTransportLogInfo, "Fail to load and verify cert from file: %s",
                  chain_path.c_str());
    return false;
  }
  const std::set<std::string> names = GetPemCertificateNames(chain[0]);
  if (names.empty()) {
    TransportLogf(kTransportLogInfo, "Fail to parse host name from file: %s", chain_path.c_str());
    return false;
  }
  EvpKeyPtr key = key_pem.empty() ? nullptr : ReadRsaPrivateKey(key_pem);
  if (key == nullptr) {
    TransportLogf(kTransportLogInfo, "Fail to load private key from file: %s", key_path.c_str());
    return false;
  }
  if (!KeyMatchesCertificate(key.get(), chain[0])) {
    ZORVAT_LOG(kTransportLogInfo) << "cert/key file not match, cert: " << chain_path
                                  << ", key: " << key_path;
    ERR_print_errors_fp(stderr);
    return false;
  }
  // One shared, immutable chain for every name of this entry.
  auto shared_chain = std::make_shared<const std::vector<std::string>>(std::move(chain));
  for (const std::string& name : names) {
    ProofMaterial& material = materials_[name];
    material.chain = shared_chain;
    EVP_PKEY_up_ref(key.get());
    material.key.reset(key.get());
    ZORVAT_LOG(kTransportLogInfo) << "Successfully load cert: " << chain_path
                                  << ", and key: " << key_path << ", for hostname: " << name;
  }
  return true;
}

void ProofSource::ComputeProof(std::string_view /*server_address*/, const std::string& hostname,
                               std::string_view server_config, std::string_view client_hello,
                               std::unique_ptr<ProofCallback> callback) {
  if (callback == nullptr) return;
  const ProofMaterial* material = nullptr;
  for (const auto& [pattern, candidate] : materials_) {
    if (MatchHostName(pattern, hostname)) {
      material = &candidate;
      break;
    }
  }
  if (material == nullptr) {
    callback->Run(false, nullptr, std::string());
    return;
  }
  const std::string digest = Sha256Digest(client_hello);
  const size_t context_size = ProofSignatureContext().size();
  const size_t need = context_size + digest.size() + server_config.size();
  // Grows to twice what is needed so that similar proofs allocate nothing.
  if (signing_buffer_.size() < need) signing_buffer_.resize(2 * need);
  DataWriter writer(signing_buffer_.size(), signing_buffer_.data());
  std::string proof;
  if (writer.Skip(context_size) && writer.WriteBytes(digest.data(), digest.size()) &&
      writer.WriteBytesOrEmpty(server_config.data(), server_config.size())) {
    proof = SignSha256(
        material->key.get(),
        std::string_view(reinterpret_cast<const char*>(signing_buffer_.data()), writer.length()));
  }
  callback->Run(true, material->chain, proof);
}

bool ProofVerifier::VerifyProof(const std::string& hostname, uint16_t /*port*/,
                                std::string_view server_config, std::string_view client_hello,
                                const std::vector<std::string>& chain, std::string_view proof,
                                std::string* /*error_details*/) const {
  if (chain.empty()) {
    TransportLogf(kTransportLogInfo, "Not found cert for proof material");
    return false;
  }
  if (!verifier_.VerifyPem(chain, true)) {
    TransportLogf(kTransportLogInfo, "Fail to verify cert from remote");
    return false;
  }
  const std::string host(hostname.c_str());  // up to its first zero byte
  if (!CheckPemCertificateHost(host, chain[0])) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo)
        << "Fail to verify hostname: " << host << ", from content: " << LowerHex(chain[0]);
    return false;
  }
  std::string signed_data(ProofSignatureContext());
  signed_data += Sha256Digest(client_hello);
  signed_data.append(server_config);
  if (!VerifySha256Signature(chain[0], signed_data, proof)) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo) << "Fail to verify signature: " << Fingerprint(proof)
                                               << ", client_hello: " << Fingerprint(client_hello)
                                               << ", server_config: " << Fingerprint(server_config);
    return false;
  }
  return true;
}

std::unique_ptr<ProofVerifier> CreateProofVerifier(CertVerifierOptions options) {
  return std::make_unique<ProofVerifier>(std::move(options));
}

}  // namespace zorvat
}  // namespace qovix
