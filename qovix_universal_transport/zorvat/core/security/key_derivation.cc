#include "qovix_universal_transport/zorvat/core/security/key_derivation.h"

#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_factory.h"
#include "qovix_universal_transport/zorvat/core/security/secure_memory.h"
#include "qovix_universal_transport/zorvat/core/security/sha224.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr char kDiversificationLabel[] = "QUIC key diversification";
constexpr char kPreSharedKeyLabel[] = "QUIC PSK";  // written with its zero byte

// Keys one direction: key, prefix, header-protection key.
template <typename Crypter>
bool Key(Crypter* crypter, std::string_view key, std::string_view iv, std::string_view hp_key) {
  return crypter->SetKey(key) && crypter->SetNoncePrefix(iv) &&
         crypter->SetHeaderProtectionKey(hp_key);
}

}  // namespace

KeyMaterial::KeyMaterial(std::string_view secret, std::string_view salt, std::string_view info,
                         size_t client_key_length, size_t server_key_length,
                         size_t client_iv_length, size_t server_iv_length,
                         size_t subkey_secret_length) {
  const size_t material_length = 2 * (client_key_length + server_key_length) + client_iv_length +
                                 server_iv_length + subkey_secret_length;
  ZORVAT_CHECK_LT(material_length, kMaxKeyMaterialSize);
  material_.assign(material_length, '\0');
  if (material_length == 0) return;
  if (!HkdfSha224(reinterpret_cast<uint8_t*>(material_.data()), material_length, secret.data(),
                  secret.size(), salt.data(), salt.size(), info.data(), info.size())) {
    ZORVAT_LOG(kTransportLogWarning) << "HKDF fail";
    return;
  }
  size_t position = 0;
  auto take = [this, &position](size_t length) {
    std::string_view view = std::string_view(material_).substr(position, length);
    position += length;
    return view;
  };
  client_write_key_ = take(client_key_length);
  server_write_key_ = take(server_key_length);
  client_write_iv_ = take(client_iv_length);
  server_write_iv_ = take(server_iv_length);
  subkey_secret_ = take(subkey_secret_length);
  client_hp_key_ = take(client_key_length);
  server_hp_key_ = take(server_key_length);
}

KeyMaterial::~KeyMaterial() { WipeString(&material_); }

const DiversificationNonce* Diversification::GetNonce() const {
  if (mode_ != kNow) TransportLogf(kTransportLogFatal, "Check failed: (mode_) == (NOW)");
  return nonce_;
}

bool CryptoConfig::DeriveKeys(std::string_view premaster_secret, Tag aead,
                              std::string_view client_nonce, std::string_view server_nonce,
                              std::string_view pre_shared_key, std::string_view hkdf_info,
                              int32_t perspective, const Diversification& diversification,
                              const CryptoPolicy& policy, CrypterPair* crypters,
                              std::string* subkey_secret) {
  if (crypters == nullptr) return false;
  std::string combined;
  struct Wipe {
    std::string* text;
    ~Wipe() { WipeString(text); }
  } wipe_combined{&combined};
  if (!pre_shared_key.empty()) {
    combined.assign(
        sizeof(kPreSharedKeyLabel) + 8 + pre_shared_key.size() + 8 + premaster_secret.size(), '\0');
    DataWriter writer(combined.size(), combined.data());
    if (!writer.WriteBytes(kPreSharedKeyLabel, sizeof(kPreSharedKeyLabel)) ||
        !writer.WriteBytes(pre_shared_key.data(), pre_shared_key.size()) ||
        !writer.WriteUInt64(pre_shared_key.size()) ||
        !writer.WriteBytes(premaster_secret.data(), premaster_secret.size()) ||
        !writer.WriteUInt64(premaster_secret.size()) || writer.remaining() != 0) {
      return false;
    }
    premaster_secret = combined;
  }

  crypters->encrypter = CreateEncrypter(aead, policy);
  crypters->decrypter = CreateDecrypter(aead, policy);
  if (crypters->encrypter == nullptr || crypters->decrypter == nullptr) return false;
  Encrypter* encrypter = crypters->encrypter.get();
  Decrypter* decrypter = crypters->decrypter.get();

  const size_t key_length = encrypter->GetKeySize();
  const size_t iv_length = encrypter->GetNoncePrefixSize();
  const size_t subkey_length = subkey_secret != nullptr ? premaster_secret.size() : 0;
  std::string salt(client_nonce);
  salt.append(server_nonce);
  KeyMaterial material(premaster_secret, salt, hkdf_info, key_length, iv_length, subkey_length);

  const bool server = perspective == kPerspectiveServer;
  switch (diversification.mode_) {
    case Diversification::kNever:
      if (server) {
        if (!Key(encrypter, material.server_write_key(), material.server_write_iv(),
                 material.server_hp_key()) ||
            !Key(decrypter, material.client_write_key(), material.client_write_iv(),
                 material.client_hp_key())) {
          return false;
        }
      } else if (!Key(encrypter, material.client_write_key(), material.client_write_iv(),
                      material.client_hp_key()) ||
                 !Key(decrypter, material.server_write_key(), material.server_write_iv(),
                      material.server_hp_key())) {
        return false;
      }
      break;
    case Diversification::kPending:
      if (server) {
        ZORVAT_LOG(kTransportLogFatal) << "Pending diversification is only for clients.";
        return false;
      }
      if (!Key(encrypter, material.client_write_key(), material.client_write_iv(),
               material.client_hp_key()) ||
          !decrypter->SetPreliminaryKey(material.server_write_key()) ||
          !decrypter->SetNoncePrefix(material.server_write_iv()) ||
          !decrypter->SetHeaderProtectionKey(material.server_hp_key())) {
        return false;
      }
      break;
    case Diversification::kNow: {
      if (!server) {
        ZORVAT_LOG(kTransportLogFatal) << "Immediate diversification is only for servers.";
        return false;
      }
      const DiversificationNonce* nonce = diversification.GetNonce();
      if (nonce == nullptr || !Key(decrypter, material.client_write_key(),
                                   material.client_write_iv(), material.client_hp_key())) {
        return false;
      }
      std::string key, prefix;
      DeriveDiversifiedKey(material.server_write_key(), material.server_write_iv(), *nonce,
                           key_length, iv_length, &key, &prefix);
      const bool keyed = Key(encrypter, key, prefix, material.server_hp_key());
      WipeString(&key);
      WipeString(&prefix);
      if (!keyed) return false;
      break;
    }
    default:
      return false;
  }
  if (subkey_secret != nullptr) subkey_secret->assign(material.subkey_secret());
  return true;
}

void GenerateNonce(uint64_t now_ms, RandomGenerator* random, std::string_view orbit,
                   std::string* nonce) {
  if (nonce == nullptr) return;
  nonce->assign(32, '\0');
  const uint32_t seconds = static_cast<uint32_t>(now_ms / 1000);
  for (int i = 0; i < 4; ++i) (*nonce)[i] = static_cast<char>(seconds >> (24 - 8 * i));
  size_t position = 4;
  if (orbit.size() == 8) {
    nonce->replace(4, 8, orbit);
    position = 12;
  }
  if (random != nullptr) random->RandBytes(nonce->data() + position, nonce->size() - position);
}

void DeriveDiversifiedKey(std::string_view key, std::string_view nonce_prefix,
                          const DiversificationNonce& nonce, size_t key_length,
                          size_t prefix_length, std::string* new_key,
                          std::string* new_nonce_prefix) {
  WipeString(new_key);
  WipeString(new_nonce_prefix);
  std::string secret;
  secret.reserve(key.size() + nonce_prefix.size());
  secret.append(key);
  secret.append(nonce_prefix);
  // Only the server's side of the material is derived; its layout is the
  // server write key, the server write IV, then the server's
  // header-protection key (unused here).
  std::string material(2 * key_length + prefix_length, '\0');
  const bool derived = HkdfSha224(reinterpret_cast<uint8_t*>(material.data()), material.size(),
                                  secret.data(), secret.size(), nonce.data(), nonce.size(),
                                  kDiversificationLabel, sizeof(kDiversificationLabel) - 1);
  if (derived) {
    new_key->assign(material, 0, key_length);
    new_nonce_prefix->assign(material, key_length, prefix_length);
  }
  WipeString(&material);
  WipeString(&secret);
}

}  // namespace zorvat
}  // namespace qovix
