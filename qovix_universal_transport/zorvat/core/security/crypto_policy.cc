#include "qovix_universal_transport/zorvat/core/security/crypto_policy.h"

#include <mutex>

#include "qovix_universal_transport/zorvat/core/security/transport_log.h"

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
  static const std::vector<Tag> with_legacy = {kTagTAES, kTagAESG};
  static const std::vector<Tag> modern = {kTagAESG};
  return LegacyCryptoAllowed(policy) ? with_legacy : modern;
}

const std::vector<Tag>& KeyExchangeMethods(const CryptoPolicy& policy) {
  static const std::vector<Tag> with_legacy = {kTagTIDH, kTagMECC, kTagP256};
  static const std::vector<Tag> modern = {kTagMECC, kTagP256};
  return LegacyCryptoAllowed(policy) ? with_legacy : modern;
}

}  // namespace zorvat
}  // namespace qovix
