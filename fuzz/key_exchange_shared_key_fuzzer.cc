// Computes shared keys of every key exchange method from arbitrary peer
// values (the first byte picks the method). An accepted value gives a key of
// the method's size, the same on a second call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "qovix_universal_transport/zorvat/core/security/crypto_factory.h"

using namespace qovix::zorvat;

namespace {

const KeyExchange* pick(uint8_t selector) {
  static CryptoPolicy legacy{true};
  static const std::unique_ptr<KeyExchange> kExchanges[3] = {
      CreateKeyExchange(kTagP256, DefaultRandomGenerator(), legacy),
      CreateKeyExchange(kTagMECC, DefaultRandomGenerator(), legacy),
      CreateKeyExchange(kTagTIDH, DefaultRandomGenerator(), legacy)};
  return kExchanges[selector % 3].get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const KeyExchange* exchange = pick(data[0]);
  const std::string_view peer(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string shared, again;
  if (!exchange->ComputeSharedKey(peer, &shared)) return 0;
  const size_t expected = exchange->GetMethodTag() == kTagTIDH ? 48 : 32;
  if (shared.size() != expected || !exchange->ComputeSharedKey(peer, &again) || again != shared) {
    abort();
  }
  return 0;
}
