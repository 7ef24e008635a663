#include "qovix_universal_transport/zorvat/core/connection/handshake_crypto.h"

#include <string>

#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_factory.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {

namespace {

constexpr size_t kNonceSize = 32;

std::string TagText(Tag tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    if (c != 0) text.push_back(c);
  }
  return text;
}

bool Derive(std::string_view shared_key, Tag aead, std::string_view client_nonce,
            std::string_view server_nonce, int32_t perspective, const CryptoPolicy& policy,
            CrypterPair* crypters) {
  CrypterPair pair;
  if (!CryptoConfig::DeriveKeys(shared_key, aead, client_nonce, server_nonce, std::string_view(),
                                std::string_view(), perspective, Diversification::Never(), policy,
                                &pair, nullptr)) {
    return false;
  }
  if (pair.encrypter == nullptr || pair.decrypter == nullptr) return false;
  *crypters = std::move(pair);
  return true;
}

}  // namespace

bool IsAcceptedCryptoPair(Tag aead, Tag key_exchange, const CryptoPolicy& policy) {
  if (aead == kTagAESG && (key_exchange == kTagP256 || key_exchange == kTagMECC)) return true;
  if (!policy.allow_legacy) return false;
  const bool aead_known = aead == kTagAESG || aead == kTagTAES;
  const bool method_known =
      key_exchange == kTagP256 || key_exchange == kTagMECC || key_exchange == kTagTIDH;
  return aead_known && method_known && LegacyCryptoAllowed(policy);
}

HandshakeCryptoContext::HandshakeCryptoContext(RandomGenerator* random, Tag aead, Tag key_exchange,
                                               const CryptoPolicy& policy)
    : random_(random != nullptr ? random : DefaultRandomGenerator()),
      aead_(aead),
      method_(key_exchange),
      policy_(policy) {
  message_.SetUint32(kTagAEAD, aead);
  key_exchange_ = CreateKeyExchange(key_exchange, random_, policy_);
  if (key_exchange_ != nullptr) {
    message_.SetValue(kTagPUBS, key_exchange_->GetPublicValue());
    message_.SetUint32(kTagKEXS, key_exchange_->GetMethodTag());
  }
}

HandshakeCryptoContext::HandshakeCryptoContext(RandomGenerator* random,
                                               const CryptoHandshakeMessage& server_config,
                                               const CryptoPolicy& policy)
    : random_(random != nullptr ? random : DefaultRandomGenerator()),
      aead_(0),
      method_(0),
      policy_(policy),
      message_(server_config) {
  message_.GetUint32(kTagAEAD, &aead_);
  message_.GetUint32(kTagKEXS, &method_);
}

void HandshakeCryptoContext::NewNonce(int64_t now_ms) {
  std::string nonce;
  GenerateNonce(static_cast<uint64_t>(now_ms > 0 ? now_ms : 0), random_, std::string_view(),
                &nonce);
  message_.SetValue(kTagNONC, std::move(nonce));
}

bool AddCryptoTag(CryptoHandshakeMessage* message, HandshakePacket* packet) {
  RefBufferSlice bytes;
  if (!message->Serialize(&bytes)) return false;
  return packet->AddTag(kHandshakeTagCpto, bytes.data(), bytes.length());
}

bool ReadCryptoTag(const HandshakePacket& packet, CryptoHandshakeMessage* message) {
  std::string_view value;
  if (!packet.GetTag(kHandshakeTagCpto, &value)) return false;
  return message->Parse(reinterpret_cast<const uint8_t*>(value.data()),
                        static_cast<uint32_t>(value.size()));
}

bool NegotiateServerHello(const HandshakeCryptoContext& context, const HandshakePacket& peer,
                          int32_t perspective, CrypterPair* crypters) {
  CryptoHandshakeMessage message;
  std::string_view peer_public;
  std::string_view peer_nonce;
  uint32_t peer_method = 0;
  uint32_t peer_aead = 0;
  std::string_view own_nonce;
  if (!ReadCryptoTag(peer, &message) || !message.GetStringPiece(kTagPUBS, &peer_public) ||
      !message.GetStringPiece(kTagNONC, &peer_nonce) || peer_nonce.size() != kNonceSize ||
      !message.GetUint32(kTagKEXS, &peer_method) || !message.GetUint32(kTagAEAD, &peer_aead) ||
      !context.message().GetStringPiece(kTagNONC, &own_nonce)) {
    ZORVAT_LOG(kTransportLogInfo) << "crypto info not valid in server hello " << peer.DebugString();
    return false;
  }
  const KeyExchange* exchange = context.key_exchange();
  const Tag own_method = exchange != nullptr ? exchange->GetMethodTag() : context.method();
  if (exchange == nullptr || peer_method != own_method || peer_aead != context.aead()) {
    ZORVAT_LOG(kTransportLogInfo) << "crypto params negotiation fail, aead: " << TagText(peer_aead)
                                  << ":" << TagText(context.aead())
                                  << ", key exchange: " << TagText(peer_method) << ":"
                                  << TagText(own_method) << ", reconnect";
    return false;
  }
  std::string shared_key;
  if (!exchange->ComputeSharedKey(peer_public, &shared_key)) {
    ZORVAT_LOG(kTransportLogInfo) << "crypto key exchange fail";
    return false;
  }
  const bool client = perspective == kPerspectiveClient;
  if (!Derive(shared_key, context.aead(), client ? own_nonce : peer_nonce,
              client ? peer_nonce : own_nonce, perspective, context.policy(), crypters)) {
    ZORVAT_LOG(kTransportLogInfo) << "derive symmetric key fail";
    return false;
  }
  return true;
}

bool NegotiateClientHello(std::string_view shared_key, const HandshakePacket& peer,
                          const CryptoHandshakeMessage& own, const CryptoPolicy& policy,
                          CrypterPair* crypters) {
  CryptoHandshakeMessage message;
  std::string_view peer_nonce;
  std::string_view own_nonce;
  uint32_t aead = 0;
  if (!ReadCryptoTag(peer, &message) || !message.GetStringPiece(kTagNONC, &peer_nonce) ||
      peer_nonce.size() != kNonceSize || !own.GetStringPiece(kTagNONC, &own_nonce) ||
      !own.GetUint32(kTagKEXS, nullptr) || !own.GetUint32(kTagAEAD, &aead)) {
    return false;
  }
  return Derive(shared_key, aead, peer_nonce, own_nonce, kPerspectiveServer, policy, crypters);
}

std::vector<uint8_t> EncryptEarlyData(CrypterPair* crypters, uint64_t packet_number,
                                      const std::vector<uint8_t>& data) {
  if (crypters == nullptr || crypters->encrypter == nullptr || data.empty()) return {};
  const uint32_t size = crypters->encrypter->GetCiphertextSize(static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> out(size, 0);
  uint32_t written = 0;
  if (!crypters->encrypter->EncryptPacket(
          packet_number, kEarlyDataLabel,
          std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
          reinterpret_cast<char*>(out.data()), &written, size)) {
    return {};
  }
  out.resize(written);
  return out;
}

std::vector<uint8_t> DecryptEarlyData(CrypterPair* crypters, uint64_t packet_number,
                                      const std::vector<uint8_t>& data) {
  if (crypters == nullptr || crypters->decrypter == nullptr || data.empty()) return {};
  std::vector<uint8_t> out(data.size(), 0);
  uint32_t written = 0;
  if (!crypters->decrypter->DecryptPacket(
          packet_number, kEarlyDataLabel,
          std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
          reinterpret_cast<char*>(out.data()), &written, static_cast<uint32_t>(out.size()))) {
    return {};
  }
  out.resize(written);
  return out;
}

}  // namespace zorvat
}  // namespace qovix
