#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"

#include <cstring>

#include "platform/boringssl/boringssl.h"
#include "qovix_universal_transport/zorvat/core/security/b163_curve.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_factory.h"
#include "qovix_universal_transport/zorvat/core/security/p256_curve.h"
#include "qovix_universal_transport/zorvat/core/security/secure_memory.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdh.h>
#include <openssl/nid.h>
#include <openssl/rand.h>

namespace qovix {
namespace zorvat {
namespace {

class LibraryRandomGenerator : public RandomGenerator {
 public:
  void RandBytes(void* data, size_t length) override {
    RAND_bytes(static_cast<uint8_t*>(data), length);
  }
};

int FillFromGenerator(uint8_t* destination, unsigned length, void* context) {
  if (context == nullptr) return 0;
  static_cast<RandomGenerator*>(context)->RandBytes(destination, length);
  return 1;
}

// The curve code's hook is process-wide and the transport is its only user;
// it is set before every draw (an atomic store) so that it is always ours.
void InstallMeccRandomHook() { uECC_set_random_hook(&FillFromGenerator); }

}  // namespace

RandomGenerator* DefaultRandomGenerator() {
  static LibraryRandomGenerator generator;
  return &generator;
}

// SecretBuffer

SecretBuffer::SecretBuffer(size_t length) : length_(length) {
  if (length > 0) data_.reset(new uint8_t[length]());
}

SecretBuffer::SecretBuffer(const void* data, size_t length) : SecretBuffer(length) {
  if (length > 0) std::memcpy(data_.get(), data, length);
}

SecretBuffer::~SecretBuffer() { Release(); }

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::move(other.data_)), length_(other.length_) {
  other.length_ = 0;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::move(other.data_);
    length_ = other.length_;
    other.length_ = 0;
  }
  return *this;
}

void SecretBuffer::Release() {
  WipeMemory(data_.get(), length_);
  data_.reset();
  length_ = 0;
}

// KeyExchange

void KeyExchange::ComputeSharedKeyAsync(std::string_view peer_public_value, std::string* shared_key,
                                        Callback* callback) const {
  const bool ok = ComputeSharedKey(peer_public_value, shared_key);
  if (callback != nullptr) callback->Run(ok);
}

// EcP256KeyExchange

EcP256KeyExchange::EcP256KeyExchange(ec_key_st* key, const uint8_t* public_value) : key_(key) {
  std::memcpy(public_value_, public_value, kPublicValueSize);
}

EcP256KeyExchange::~EcP256KeyExchange() { EC_KEY_free(key_); }  // the library wipes d

SecretBuffer EcP256KeyExchange::NewPrivateKey() {
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  if (key == nullptr || EC_KEY_generate_key(key) != 1) {
    EC_KEY_free(key);
    TransportLogf(kTransportLogInfo, "Can't generate a new private key.");
    return SecretBuffer();
  }
  const int length = i2d_ECPrivateKey(key, nullptr);
  if (length < 1) {
    EC_KEY_free(key);
    TransportLogf(kTransportLogInfo, "Can't convert private key to string");
    return SecretBuffer();
  }
  SecretBuffer buffer(static_cast<size_t>(length));
  uint8_t* cursor = buffer.data();
  const int written = i2d_ECPrivateKey(key, &cursor);
  EC_KEY_free(key);
  if (written != length) {
    TransportLogf(kTransportLogInfo, "Can't convert private key to string.");
    return SecretBuffer();
  }
  return buffer;
}

std::unique_ptr<EcP256KeyExchange> EcP256KeyExchange::New(std::string_view private_key) {
  if (private_key.empty()) {
    TransportLogf(kTransportLogInfo, "Private key is empty");
    return nullptr;
  }
  const uint8_t* cursor = reinterpret_cast<const uint8_t*>(private_key.data());
  EC_KEY* key = d2i_ECPrivateKey(nullptr, &cursor, static_cast<long>(private_key.size()));
  // A key on another curve decodes too: only prime256v1 is this method's.
  if (key == nullptr || EC_KEY_check_key(key) != 1 ||
      EC_GROUP_get_curve_name(EC_KEY_get0_group(key)) != NID_X9_62_prime256v1) {
    EC_KEY_free(key);
    TransportLogf(kTransportLogInfo, "Private key is invalid.");
    return nullptr;
  }
  uint8_t public_value[kPublicValueSize];
  if (EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key),
                         POINT_CONVERSION_UNCOMPRESSED, public_value, sizeof(public_value),
                         nullptr) != kPublicValueSize) {
    EC_KEY_free(key);
    TransportLogf(kTransportLogInfo, "Can't get public key.");
    return nullptr;
  }
  return std::unique_ptr<EcP256KeyExchange>(new EcP256KeyExchange(key, public_value));
}

std::unique_ptr<EcP256KeyExchange> EcP256KeyExchange::New() {
  SecretBuffer key = NewPrivateKey();
  return New(key.view());
}

bool EcP256KeyExchange::ComputeSharedKey(std::string_view peer_public_value,
                                         std::string* shared_key) const {
  if (peer_public_value.size() != kPublicValueSize) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo) << "Peer public value is invalid";
    return false;
  }
  const EC_GROUP* group = EC_KEY_get0_group(key_);
  EC_POINT* point = EC_POINT_new(group);
  // oct2point refuses points that are not on the curve (and the point at
  // infinity in this form), so no invalid-curve point reaches ECDH.
  if (point == nullptr ||
      EC_POINT_oct2point(group, point, reinterpret_cast<const uint8_t*>(peer_public_value.data()),
                         peer_public_value.size(), nullptr) != 1) {
    EC_POINT_free(point);
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo) << "Can't convert peer public value to curve point.";
    return false;
  }
  uint8_t secret[32];
  ScopedWipe<uint8_t[32]> wipe(secret);
  const int length = ECDH_compute_key(secret, sizeof(secret), point, key_, nullptr);
  EC_POINT_free(point);
  if (length != static_cast<int>(sizeof(secret))) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo) << "Can't compute ECDH shared key.";
    return false;
  }
  WipeString(shared_key);
  shared_key->assign(reinterpret_cast<const char*>(secret), sizeof(secret));
  return true;
}

// MeccKeyExchange

MeccKeyExchange::~MeccKeyExchange() { WipeMemory(private_key_, sizeof(private_key_)); }

SecretBuffer MeccKeyExchange::NewPrivateKey(RandomGenerator* random) {
  InstallMeccRandomHook();
  SecretBuffer key(kPrivateKeySize);
  uint8_t public_key[kPublicValueSize] = {};
  if (random == nullptr || !uECC_generate_key_pair(public_key, key.data(), uECC_p256(), random)) {
    return SecretBuffer();
  }
  return key;
}

std::unique_ptr<MeccKeyExchange> MeccKeyExchange::New(std::string_view private_key) {
  if (private_key.size() != kPrivateKeySize) {
    TransportLogf(kTransportLogInfo, "size not match");
    return nullptr;
  }
  std::unique_ptr<MeccKeyExchange> exchange(new MeccKeyExchange());
  std::memcpy(exchange->private_key_, private_key.data(), kPrivateKeySize);
  if (!uECC_compute_public_key(exchange->private_key_, exchange->public_key_, uECC_p256())) {
    TransportLogf(kTransportLogInfo, "uECC_compute_public_key fail");
    return nullptr;
  }
  return exchange;
}

std::unique_ptr<MeccKeyExchange> MeccKeyExchange::New(RandomGenerator* random) {
  SecretBuffer key = NewPrivateKey(random);
  return New(key.view());
}

bool MeccKeyExchange::ComputeSharedKey(std::string_view peer_public_value,
                                       std::string* shared_key) const {
  if (peer_public_value.size() != kPublicValueSize) return false;
  uint8_t secret[32];
  ScopedWipe<uint8_t[32]> wipe(secret);
  // The curve code refuses peer points off the curve, at zero or with a
  // coordinate not below p before it multiplies.
  if (!uECC_compute_shared_secret(reinterpret_cast<const uint8_t*>(peer_public_value.data()),
                                  private_key_, secret, uECC_p256(), nullptr)) {
    return false;
  }
  WipeString(shared_key);
  shared_key->assign(reinterpret_cast<const char*>(secret), sizeof(secret));
  return true;
}

// TidhKeyExchange

TidhKeyExchange::~TidhKeyExchange() { WipeMemory(private_key_, sizeof(private_key_)); }

SecretBuffer TidhKeyExchange::NewPrivateKey(RandomGenerator* random) {
  if (random == nullptr) return SecretBuffer();
  SecretBuffer key(kPrivateKeySize);
  random->RandBytes(key.data(), key.size());
  return key;
}

std::unique_ptr<TidhKeyExchange> TidhKeyExchange::New(std::string_view private_key) {
  if (private_key.size() != kPrivateKeySize) return nullptr;
  std::unique_ptr<TidhKeyExchange> exchange(new TidhKeyExchange());
  std::memcpy(exchange->private_key_, private_key.data(), kPrivateKeySize);
  if (!tidh_generate_public_key(exchange->public_value_, exchange->private_key_)) return nullptr;
  return exchange;
}

std::unique_ptr<TidhKeyExchange> TidhKeyExchange::New(RandomGenerator* random) {
  SecretBuffer key = NewPrivateKey(random);
  return New(key.view());
}

bool TidhKeyExchange::ComputeSharedKey(std::string_view peer_public_value,
                                       std::string* shared_key) const {
  if (peer_public_value.size() != kPublicValueSize) return false;
  uint8_t shared[kPublicValueSize];
  ScopedWipe<uint8_t[kPublicValueSize]> wipe(shared);
  if (!tidh_compute_shared_point(
          private_key_, reinterpret_cast<const uint8_t*>(peer_public_value.data()), shared)) {
    return false;
  }
  WipeString(shared_key);
  shared_key->assign(reinterpret_cast<const char*>(shared), sizeof(shared));
  return true;
}

// PrivateKeySet and KeyExchangeSet

PrivateKeySet::PrivateKeySet(RandomGenerator* random, const CryptoPolicy& policy)
    : policy_(policy) {
  for (Tag method : KeyExchangeMethods(policy)) {
    SecretBuffer key = NewKeyExchangePrivateKey(method, random, policy);
    if (key.empty()) {
      TransportLogf(kTransportLogInfo, "store %s private key fail", TagToString(method).c_str());
    }
    keys_.emplace_back(method, std::move(key));
  }
}

KeyExchangeSet::KeyExchangeSet(const PrivateKeySet& keys) {
  for (const auto& [method, key] : keys.keys()) {
    std::unique_ptr<KeyExchange> exchange =
        CreateKeyExchangeWithKey(method, key.view(), keys.policy());
    if (exchange != nullptr) exchanges_[method] = std::move(exchange);
  }
}

bool KeyExchangeSet::ComputeSharedKey(Tag method, std::string_view peer_public_value,
                                      std::string* shared_key) const {
  auto found = exchanges_.find(method);
  return found != exchanges_.end() &&
         found->second->ComputeSharedKey(peer_public_value, shared_key);
}

std::string_view KeyExchangeSet::GetPublicValue(Tag method) const {
  auto found = exchanges_.find(method);
  return found == exchanges_.end() ? std::string_view() : found->second->GetPublicValue();
}

std::vector<Tag> KeyExchangeSet::Tags() const {
  std::vector<Tag> tags;
  for (const auto& entry : exchanges_) tags.push_back(entry.first);
  return tags;
}

}  // namespace zorvat
}  // namespace qovix
