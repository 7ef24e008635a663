#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTO_HANDSHAKE_MESSAGE_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTO_HANDSHAKE_MESSAGE_H_

// The tag-value record in which client and server exchange their key-exchange
// parameters, and the text form of a tag.
//
// A tag is four characters in a 32-bit value, the first character in the
// least significant byte, so that its little-endian bytes spell the name:
// "AEAD" is 0x44414541. Wire form of a message: its entries in ascending tag
// order, each the tag (u32 little-endian), the value's length (u16
// little-endian) and the value; no header, count or end mark.
//
//   CryptoHandshakeMessage hello;
//   hello.SetUint32(kTagKEXS, kTagP256);
//   hello.SetValue(kTagPUBS, public_value);
//   RefBufferSlice bytes;
//   hello.Serialize(&bytes);
//
// Thread: the connection's thread of the one handshake the message belongs
// to.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/transport_text.h"

namespace qovix {
namespace zorvat {

class DataReader;

using Tag = uint32_t;

// The tag spelled by four characters (a shorter name leaves high bytes 0).
constexpr Tag MakeTag(char a, char b, char c, char d) {
  return static_cast<Tag>(static_cast<uint8_t>(a)) |
         static_cast<Tag>(static_cast<uint8_t>(b)) << 8 |
         static_cast<Tag>(static_cast<uint8_t>(c)) << 16 |
         static_cast<Tag>(static_cast<uint8_t>(d)) << 24;
}

// Tags of the handshake message.
constexpr Tag kTagKEXS = MakeTag('K', 'E', 'X', 'S');  // key exchange method
constexpr Tag kTagAEAD = MakeTag('A', 'E', 'A', 'D');  // packet crypter
constexpr Tag kTagPUBS = MakeTag('P', 'U', 'B', 'S');  // public value
constexpr Tag kTagNONC = MakeTag('N', 'O', 'N', 'C');  // 32-byte nonce
// Packet crypters and key exchange methods.
constexpr Tag kTagAESG = MakeTag('A', 'E', 'S', 'G');
constexpr Tag kTagTAES = MakeTag('T', 'A', 'E', 'S');
constexpr Tag kTagP256 = MakeTag('P', '2', '5', '6');
constexpr Tag kTagMECC = MakeTag('M', 'E', 'C', 'C');
constexpr Tag kTagTIDH = MakeTag('T', 'I', 'D', 'H');

class CryptoHandshakeMessage {
 public:
  // A value's length travels in 16 bits.
  static constexpr size_t kMaxValueLength = 65535;

  CryptoHandshakeMessage() = default;
  CryptoHandshakeMessage(const CryptoHandshakeMessage&) = default;
  CryptoHandshakeMessage& operator=(const CryptoHandshakeMessage&) = default;

  // Points `*out` at the serialisation. The encoding is kept until the next
  // setter, so serialising an unchanged message again shares the same
  // buffer. False for a null `out` or when the buffer cannot be allocated.
  bool Serialize(RefBufferSlice* out);

  // Reads entries until the reader is used up, adding them to the map (a tag
  // read twice keeps its later value). False for a null reader or a
  // truncated entry; the entries read before it stay.
  bool Parse(DataReader* reader);
  bool Parse(const uint8_t* data, uint32_t length);

  // Sets `tag` to a copy of the bytes, replacing an earlier value. A value
  // longer than kMaxValueLength is refused: a fatal-level line is written and
  // the message keeps what it had, so Serialize never truncates.
  void SetValue(Tag tag, const uint8_t* data, uint32_t length) { SetBytes(tag, data, length); }
  void SetValue(Tag tag, std::string_view value) { SetBytes(tag, value.data(), value.size()); }
  // As above, taking the string; the caller's string is left empty (also
  // when the value is refused).
  void SetValue(Tag tag, std::string&& value);
  void SetUint32(Tag tag, uint32_t value);

  // With `out`: true and `*out` set only when the tag holds exactly 4 bytes
  // (little-endian). With a null `out`: true when the tag is present.
  bool GetUint32(Tag tag, uint32_t* out) const;
  // True when the tag is present; `*out` then views the message's own bytes,
  // valid until the tag is set again or the message goes.
  bool GetStringPiece(Tag tag, std::string_view* out) const;

  // The entries in ascending tag order, ", " apart, each "TAG:value": a
  // 4-byte value as its characters when all are printable, a value over 6
  // bytes as the hex of its first 6 then "...(length)", any other as hex.
  std::string DebugString() const;

  const std::map<Tag, std::string>& tag_values() const { return tag_values_; }
  size_t size() const { return tag_values_.size(); }

 private:
  void SetBytes(Tag tag, const void* data, size_t length);
  bool RefuseOversizedValue(Tag tag, size_t length);

  std::map<Tag, std::string> tag_values_;
  // The last serialisation, or empty; emptied by every setter.
  RefBufferSlice cached_serialization_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTO_HANDSHAKE_MESSAGE_H_
