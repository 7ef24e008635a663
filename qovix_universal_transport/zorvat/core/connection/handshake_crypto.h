#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_HANDSHAKE_CRYPTO_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_HANDSHAKE_CRYPTO_H_

// How both handshakes agree on packet keys: each side keeps a small crypto
// message (AEAD, key-exchange method, public value, nonce), carries it in the
// "CPTO" tag of its handshake packets and derives the connection's crypters
// once it holds the other side's message. The same crypters seal the initial
// data riding in block B (early data).
//
//   HandshakeCryptoContext context(random, kTagAESG, kTagP256, policy);
//   context.NewNonce(now_ms);
//   AddCryptoTag(&context.message(), &hello);
//   CrypterPair crypters;
//   if (!NegotiateServerHello(context, server_hello, kPerspectiveClient, &crypters)) fail();
//
// Only AES-GCM with a P-256 key exchange is accepted unless the policy
// admits the legacy crypters.
// Thread: the transport's thread; plain values.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "qovix_universal_transport/zorvat/core/handshake_packet.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_handshake_message.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_policy.h"
#include "qovix_universal_transport/zorvat/core/security/key_derivation.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"

namespace qovix {
namespace zorvat {

// Associated data of every early-data seal; both sides use it.
constexpr std::string_view kEarlyDataLabel = "zorvat early data";

// Whether a handshake may use this AEAD and key exchange: "AESG" with
// "P256" or "MECC", or the legacy tags when `policy` admits them.
bool IsAcceptedCryptoPair(Tag aead, Tag key_exchange, const CryptoPolicy& policy);

class HandshakeCryptoContext {
 public:
  // A method that makes no key exchange leaves "KEXS" and "PUBS" unset.
  HandshakeCryptoContext(RandomGenerator* random, Tag aead, Tag key_exchange,
                         const CryptoPolicy& policy);
  // A server's side: its config (the pool's public value for the method)
  // as the message; the pool keeps the key exchange.
  HandshakeCryptoContext(RandomGenerator* random, const CryptoHandshakeMessage& server_config,
                         const CryptoPolicy& policy);

  // A fresh 32-byte nonce stored as "NONC".
  void NewNonce(int64_t now_ms);
  void SetNonce(std::string_view nonce) { message_.SetValue(kTagNONC, nonce); }

  const KeyExchange* key_exchange() const { return key_exchange_.get(); }
  CryptoHandshakeMessage& message() { return message_; }
  const CryptoHandshakeMessage& message() const { return message_; }
  Tag aead() const { return aead_; }
  Tag method() const { return method_; }
  const CryptoPolicy& policy() const { return policy_; }

 private:
  RandomGenerator* random_;
  Tag aead_;
  Tag method_;
  CryptoPolicy policy_;
  std::unique_ptr<KeyExchange> key_exchange_;
  CryptoHandshakeMessage message_;
};

// Serialises `message` into the packet's "CPTO" tag; false when it does not fit.
bool AddCryptoTag(CryptoHandshakeMessage* message, HandshakePacket* packet);
// Parses the packet's "CPTO" tag; false when absent or malformed.
bool ReadCryptoTag(const HandshakePacket& packet, CryptoHandshakeMessage* message);

// Client side: the peer's message must name our AEAD and method; the
// perspective says whose nonce is the client's.
bool NegotiateServerHello(const HandshakeCryptoContext& context, const HandshakePacket& peer,
                          int32_t perspective, CrypterPair* crypters);
// Server side, with the shared key already computed.
bool NegotiateClientHello(std::string_view shared_key, const HandshakePacket& peer,
                          const CryptoHandshakeMessage& own, const CryptoPolicy& policy,
                          CrypterPair* crypters);

// Empty for empty data, no crypter or a failed seal/open.
std::vector<uint8_t> EncryptEarlyData(CrypterPair* crypters, uint64_t packet_number,
                                      const std::vector<uint8_t>& data);
std::vector<uint8_t> DecryptEarlyData(CrypterPair* crypters, uint64_t packet_number,
                                      const std::vector<uint8_t>& data);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_HANDSHAKE_CRYPTO_H_
