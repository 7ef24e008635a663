#include "qovix_universal_transport/zorvat/core/security/crypto_factory.h"

#include "qovix_universal_transport/zorvat/core/security/aes_gcm_crypter.h"
#include "qovix_universal_transport/zorvat/core/security/taes_crypter.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

// A tag this build knows but the policy refuses reads as unsupported.
bool Admitted(Tag tag, const CryptoPolicy& policy) {
  return (tag != kTagTAES && tag != kTagTIDH) || LegacyCryptoAllowed(policy);
}

void LogUnsupportedAead(Tag aead) {
  ZORVAT_LOG(kTransportLogFatal) << "Unsupported algorithm: " << aead;
}

void LogUnknownMethod(Tag method) {
  ZORVAT_LOG(kTransportLogFatal) << "Unknown key exchange method: " << TagToString(method);
}

}  // namespace

std::unique_ptr<Encrypter> CreateEncrypter(Tag aead, const CryptoPolicy& policy) {
  if (aead == kTagAESG) return std::make_unique<AesGcmEncrypter>();
  if (aead == kTagTAES && Admitted(aead, policy)) return std::make_unique<TaesEncrypter>();
  LogUnsupportedAead(aead);
  return nullptr;
}

std::unique_ptr<Decrypter> CreateDecrypter(Tag aead, const CryptoPolicy& policy) {
  if (aead == kTagAESG) return std::make_unique<AesGcmDecrypter>();
  if (aead == kTagTAES && Admitted(aead, policy)) return std::make_unique<TaesDecrypter>();
  LogUnsupportedAead(aead);
  return nullptr;
}

std::unique_ptr<KeyExchange> CreateKeyExchange(Tag method, RandomGenerator* random,
                                               const CryptoPolicy& policy) {
  if (method == kTagP256) return EcP256KeyExchange::New();
  if (method == kTagMECC) return MeccKeyExchange::New(random);
  if (method == kTagTIDH && Admitted(method, policy)) return TidhKeyExchange::New(random);
  LogUnknownMethod(method);
  return nullptr;
}

std::unique_ptr<KeyExchange> CreateKeyExchangeWithKey(Tag method, std::string_view private_key,
                                                      const CryptoPolicy& policy) {
  if (method == kTagP256) return EcP256KeyExchange::New(private_key);
  if (method == kTagMECC) return MeccKeyExchange::New(private_key);
  if (method == kTagTIDH && Admitted(method, policy)) return TidhKeyExchange::New(private_key);
  LogUnknownMethod(method);
  return nullptr;
}

SecretBuffer NewKeyExchangePrivateKey(Tag method, RandomGenerator* random,
                                      const CryptoPolicy& policy) {
  if (method == kTagP256) return EcP256KeyExchange::NewPrivateKey();
  if (method == kTagMECC) return MeccKeyExchange::NewPrivateKey(random);
  if (method == kTagTIDH && Admitted(method, policy)) return TidhKeyExchange::NewPrivateKey(random);
  LogUnknownMethod(method);
  return SecretBuffer();
}

}  // namespace zorvat
}  // namespace qovix
