#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_KEY_EXCHANGE_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_KEY_EXCHANGE_H_

// The elliptic-curve key exchanges of the transport handshake, named by the
// method tag of "KEXS":
//
//   tag    curve                 private key          public value   shared key
//   P256   prime256v1 (library)  DER ECPrivateKey     65: 04 X Y     32: X
//   MECC   P-256 (own code)      32, big-endian       64: X Y        32: X
//   TIDH   B-163 (own code)      24, little-endian    48: x y        48: x y
//
// "TIDH" is legacy: the factories build it only under a CryptoPolicy that
// allows legacy crypto. Private keys live in SecretBuffers, wiped when they
// go; own scalars inside the key exchanges are wiped with them.
//
//   auto exchange = EcP256KeyExchange::New(random);
//   std::string shared;
//   if (!exchange->ComputeSharedKey(peer_public_value, &shared)) { /* refused */ }
//
// A key exchange is immutable after creation.
// Thread: one at a time; the server's pool gives each worker thread its own.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/security/crypto_handshake_message.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_policy.h"

struct ec_key_st;

namespace qovix {
namespace zorvat {

// A source of random bytes; the transport's fills from the library's
// RAND_bytes.
// Thread: any (the transport's).
class RandomGenerator {
 public:
  virtual ~RandomGenerator() = default;
  virtual void RandBytes(void* data, size_t length) = 0;
};

// The generator over RAND_bytes (process-wide, stateless).
RandomGenerator* DefaultRandomGenerator();

// An owned secret (a private key). Its bytes are wiped when it is destroyed
// or moved over. An empty buffer stands for a missing key.
class SecretBuffer {
 public:
  SecretBuffer() = default;
  // `length` bytes, zero-filled.
  explicit SecretBuffer(size_t length);
  SecretBuffer(const void* data, size_t length);
  ~SecretBuffer();
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(data_.get()), length_);
  }

 private:
  void Release();

  std::unique_ptr<uint8_t[]> data_;
  size_t length_ = 0;
};

class KeyExchange {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void Run(bool ok) = 0;
  };

  virtual ~KeyExchange() = default;

  // ComputeSharedKey, then `callback->Run(ok)` once, before returning.
  void ComputeSharedKeyAsync(std::string_view peer_public_value, std::string* shared_key,
                             Callback* callback) const;
  virtual Tag GetMethodTag() const = 0;
  // On success replaces `*shared_key` by the shared key; false for a peer
  // value of the wrong length or not a point of the curve.
  virtual bool ComputeSharedKey(std::string_view peer_public_value,
                                std::string* shared_key) const = 0;
  virtual std::string_view GetPublicValue() const = 0;
};

class EcP256KeyExchange : public KeyExchange {
 public:
  static constexpr size_t kPublicValueSize = 65;

  static SecretBuffer NewPrivateKey();
  static std::unique_ptr<EcP256KeyExchange> New(std::string_view private_key);
  static std::unique_ptr<EcP256KeyExchange> New();
  ~EcP256KeyExchange() override;

  Tag GetMethodTag() const override { return kTagP256; }
  bool ComputeSharedKey(std::string_view peer_public_value, std::string* shared_key) const override;
  std::string_view GetPublicValue() const override {
    return std::string_view(reinterpret_cast<const char*>(public_value_), kPublicValueSize);
  }

 private:
  EcP256KeyExchange(ec_key_st* key, const uint8_t* public_value);

  ec_key_st* key_;
  uint8_t public_value_[kPublicValueSize];
};

class MeccKeyExchange : public KeyExchange {
 public:
  static constexpr size_t kPrivateKeySize = 32;
  static constexpr size_t kPublicValueSize = 64;

  static SecretBuffer NewPrivateKey(RandomGenerator* random);
  static std::unique_ptr<MeccKeyExchange> New(std::string_view private_key);
  static std::unique_ptr<MeccKeyExchange> New(RandomGenerator* random);
  ~MeccKeyExchange() override;

  Tag GetMethodTag() const override { return kTagMECC; }
  bool ComputeSharedKey(std::string_view peer_public_value, std::string* shared_key) const override;
  std::string_view GetPublicValue() const override {
    return std::string_view(reinterpret_cast<const char*>(public_key_), kPublicValueSize);
  }

 private:
  MeccKeyExchange() = default;

  uint8_t private_key_[kPrivateKeySize] = {};
  uint8_t public_key_[kPublicValueSize] = {};
};

// Legacy: see the table above.
class TidhKeyExchange : public KeyExchange {
 public:
  static constexpr size_t kPrivateKeySize = 24;
  static constexpr size_t kPublicValueSize = 48;

  static SecretBuffer NewPrivateKey(RandomGenerator* random);
  static std::unique_ptr<TidhKeyExchange> New(std::string_view private_key);
  static std::unique_ptr<TidhKeyExchange> New(RandomGenerator* random);
  ~TidhKeyExchange() override;

  Tag GetMethodTag() const override { return kTagTIDH; }
  bool ComputeSharedKey(std::string_view peer_public_value, std::string* shared_key) const override;
  std::string_view GetPublicValue() const override {
    return std::string_view(reinterpret_cast<const char*>(public_value_), kPublicValueSize);
  }

 private:
  TidhKeyExchange() = default;

  uint8_t private_key_[kPrivateKeySize] = {};
  uint8_t public_value_[kPublicValueSize] = {};
};

// One private key per method of KeyExchangeMethods(policy), in its order; a
// key that failed to generate stays as an empty entry (logged).
class PrivateKeySet {
 public:
  PrivateKeySet(RandomGenerator* random, const CryptoPolicy& policy);

  const std::vector<std::pair<Tag, SecretBuffer>>& keys() const { return keys_; }
  const CryptoPolicy& policy() const { return policy_; }

 private:
  CryptoPolicy policy_;
  std::vector<std::pair<Tag, SecretBuffer>> keys_;
};

// One ready key exchange per method whose key is usable, by ascending tag.
class KeyExchangeSet {
 public:
  explicit KeyExchangeSet(const PrivateKeySet& keys);

  bool ComputeSharedKey(Tag method, std::string_view peer_public_value,
                        std::string* shared_key) const;
  // Empty for a method without a key exchange.
  std::string_view GetPublicValue(Tag method) const;
  std::vector<Tag> Tags() const;

 private:
  std::map<Tag, std::unique_ptr<KeyExchange>> exchanges_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_KEY_EXCHANGE_H_
