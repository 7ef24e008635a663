#include "qovix_universal_transport/zorvat/core/security/crypto_policy.h"

#include <mutex>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {

bool LegacyCryptoAllowed(const CryptoPolicy& policy) {
  if (!policy.allow_legacy) return false;
  static std::once_flag logged;
  std::call_once(logged, [] {
    TransportLogf(kTransportLogWarning,
                  "weak transport crypto is on: TAES and TIDH may be negotiated");
  });
  return true;
}

const std::vector<Tag>& SupportedAeads(const CryptoPolicy& policy) {
  static const std::vector<Tag> kWithLegacy = {kTagTAES, kTagAESG};
  static const std::vector<Tag> kModern = {kTagAESG};
  return LegacyCryptoAllowed(policy) ? kWithLegacy : kModern;
}

const std::vector<Tag>& KeyExchangeMethods(const CryptoPolicy& policy) {
  static const std::vector<Tag> kWithLegacy = {kTagTIDH, kTagMECC, kTagP256};
  static const std::vector<Tag> kModern = {kTagMECC, kTagP256};
  return LegacyCryptoAllowed(policy) ? kWithLegacy : kModern;
}

}  // namespace zorvat
}  // namespace qovix
