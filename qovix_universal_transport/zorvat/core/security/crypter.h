#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTER_H_

// The packet crypters of an established universal-transport connection: the
// Encrypter seals every packet sent, the Decrypter opens every packet
// received, and both give the masks of header protection. Packets are sealed
// and opened in place: the caller may pass the same buffer as input and
// output. Keys, prefixes and data are byte views; failures are a false result
// or an empty mask, never an exception.
//
// Thread: the thread of the one connection the crypter belongs to.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qovix {
namespace zorvat {

class DataReader;

// The 32-byte nonce a server hands to a client whose decryption key awaits
// diversification.
using DiversificationNonce = std::array<uint8_t, 32>;

// What both directions have: keys, the nonce prefix (or IV) and the
// header-protection key.
class PacketCrypter {
 public:
  virtual ~PacketCrypter() = default;

  virtual bool SetKey(std::string_view key) = 0;
  virtual bool SetNoncePrefix(std::string_view nonce_prefix) = 0;
  virtual bool SetIV(std::string_view iv) = 0;
  virtual bool SetHeaderProtectionKey(std::string_view key) = 0;
  virtual uint32_t GetKeySize() const = 0;
  virtual uint32_t GetIVSize() const = 0;
  virtual std::string_view GetKey() const = 0;
  virtual std::string_view GetNoncePrefix() const = 0;
};

class Encrypter : public PacketCrypter {
 public:
  // Seals `plaintext` with `associated_data` into `output` (which may be the
  // plaintext's own buffer) and sets `*output_length`. False, writing
  // nothing, when `max_output_length` cannot hold the ciphertext. The nonce
  // comes from `packet_number`: the caller must never seal two packets under
  // one key with the same number.
  virtual bool EncryptPacket(uint64_t packet_number, std::string_view associated_data,
                             std::string_view plaintext, char* output, uint32_t* output_length,
                             uint32_t max_output_length) = 0;
  // The header-protection mask of a sample; empty when the sample has the
  // wrong size.
  virtual std::string HeaderProtectionMask(std::string_view sample) = 0;
  virtual uint32_t GetNoncePrefixSize() const = 0;
  virtual uint32_t GetMaxPlaintextSize(uint32_t ciphertext_size) const = 0;
  virtual uint32_t GetCiphertextSize(uint32_t plaintext_size) const = 0;
};

class Decrypter : public PacketCrypter {
 public:
  // Keys the decrypter with a key that DiversifyKey must still turn into the
  // real one; until then every packet is refused.
  virtual bool SetPreliminaryKey(std::string_view key) = 0;
  virtual bool DiversifyKey(const DiversificationNonce& nonce) = 0;
  // Opens `ciphertext` with `associated_data` into `output` (which may be the
  // ciphertext's own buffer). False for a ciphertext shorter than the tag, a
  // failed authentication, or a pending diversification; the output then
  // means nothing.
  virtual bool DecryptPacket(uint64_t packet_number, std::string_view associated_data,
                             std::string_view ciphertext, char* output, uint32_t* output_length,
                             uint32_t max_output_length) = 0;
  // The header-protection mask of the next sample `sample_reader` holds;
  // empty when too few bytes remain.
  virtual std::string HeaderProtectionMask(DataReader* sample_reader) = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTER_H_
