// Feeds arbitrary bytes as the "CPTO" crypto message of a peer's hello to
// both negotiation steps and to early-data opening. A negotiation may only
// succeed with a complete pair of crypters, and nothing may read outside
// the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection/handshake_crypto.h"
#include "testing/transport/virtual_clock_services.h"

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a fuzzer's own file

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;
  qovix::testing::SeededRandom random(3);
  HandshakeCryptoContext own(&random, kTagAESG, kTagP256, CryptoPolicy());
  own.NewNonce(1000);
  HandshakePacket peer(PacketNumber(9), 0, PacketNumber(1));
  if (!peer.AddTag(kHandshakeTagCpto, data, size)) return 0;
  for (int32_t perspective : {kPerspectiveClient, kPerspectiveServer}) {
    CrypterPair crypters;
    if (NegotiateServerHello(own, peer, perspective, &crypters)) {
      if (crypters.encrypter == nullptr || crypters.decrypter == nullptr) abort();
      const std::vector<uint8_t> bytes(data, data + size);
      (void)DecryptEarlyData(&crypters, 9, bytes);
    }
  }
  // The server step with the input's head as the shared key.
  const std::string shared(reinterpret_cast<const char*>(data), size < 32 ? size : 32);
  CrypterPair server;
  if (NegotiateClientHello(shared, peer, own.message(), CryptoPolicy(), &server)) {
    if (server.encrypter == nullptr || server.decrypter == nullptr) abort();
  }
  return 0;
}
