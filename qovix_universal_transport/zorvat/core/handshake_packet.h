#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_HANDSHAKE_PACKET_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_HANDSHAKE_PACKET_H_

// One handshake packet of the universal transport: the hello, its answer (in
// pieces when long), the response to the answer and resets. Never encrypted
// as a whole; secrets travel inside tags in the security layer's own form.
//
// Wire form (little-endian): header word (bit 0 clear, bit 1 = connection id
// follows, bits 8-31 packet number); [connection id u64]; initiator value
// u16; flags u16; ack number u32; [block A: u8 n + n bytes]; [block B: u16 m
// + m bytes]; [u8 tag count, then per tag in ascending order: u32 tag, u16
// length, value].
//
//   HandshakePacket hello(PacketNumber(1), 0, PacketNumber(0));
//   hello.set_flags(HandshakePacket::kFlagSyn);
//   hello.AddUint32Tag(kHandshakeTagPeid, 7);
//   RefBufferSlice bytes;
//   if (!hello.Serialize(bytes)) return;
//
// The serialisation is cached: every setter drops it, and a parsed packet
// keeps the received bytes as its cache.
// Thread: one thread; a plain value.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qovix_universal_transport/zorvat/core/packet_number.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"

namespace qovix {
namespace zorvat {

class TransportLogStream;

// Tags of the handshake: the four bytes of each spell its name in memory.
constexpr uint32_t kHandshakeTagCpto = 0x4F545043;  // "CPTO": crypto parameters
constexpr uint32_t kHandshakeTagPdmd = 0x444D4450;  // "PDMD": proof demand
constexpr uint32_t kHandshakeTagSni = 0x00494E53;   // "SNI\0": expected host name
constexpr uint32_t kHandshakeTagProf = 0x464F5250;  // "PROF": proof
constexpr uint32_t kHandshakeTagCert = 0xFF545243;  // "CRT\xff": certificate chain piece
constexpr uint32_t kHandshakeTagPeid = 0x44494550;  // "PEID": piece id (u32)
constexpr uint32_t kHandshakeTagP2pp = 0x50503250;  // "P2PP": perspective (u32)
constexpr uint32_t kHandshakeTagRexf = 0x46584552;  // "REXF": resend the last response
constexpr uint32_t kHandshakeTagPadd = 0x44444150;  // "PADD": filler, never read

class HandshakePacket {
 public:
  static constexpr uint32_t kHeaderConnectionId = 0x02;
  static constexpr uint16_t kFlagSyn = 0x01;
  static constexpr uint16_t kFlagAck = 0x02;
  static constexpr uint16_t kFlagRst = 0x04;
  static constexpr uint16_t kFlagBlockA = 0x08;
  static constexpr uint16_t kFlagBlockB = 0x10;
  static constexpr uint16_t kFlagTags = 0x20;
  // The flags that say a block or the tag list follows; they always match
  // the content (a flag without its bytes, or bytes without their flag,
  // would make the reader misread everything after them).
  static constexpr uint16_t kPresenceFlags = kFlagBlockA | kFlagBlockB | kFlagTags;
  static constexpr size_t kMaxBlockALength = 0xFF;
  static constexpr size_t kMaxBlockBLength = 0xFFFF;
  static constexpr size_t kMaxTagValueLength = 0xFFFF;
  static constexpr size_t kMaxTagCount = 0xFF;
  // Header word, initiator value, flags and ack number.
  static constexpr size_t kFixedSize = 12;

  // Everything zero and empty: the form Parse fills.
  HandshakePacket() = default;
  HandshakePacket(PacketNumber number, uint16_t initiator_value, PacketNumber ack_number);

  void Clear();

  // An empty argument changes nothing. False, with the packet unchanged, for
  // more bytes than the block's length field holds.
  bool SetBlockA(std::vector<uint8_t>&& bytes);
  bool SetBlockB(std::vector<uint8_t>&& bytes);
  // Sets or replaces a tag's value. False, unchanged, for a value over 65,535
  // bytes or a 256th tag.
  bool AddTag(uint32_t tag, const void* data, size_t length);
  bool AddUint32Tag(uint32_t tag, uint32_t value);
  // The stored value; with a null `out`, only whether the tag is present.
  bool GetTag(uint32_t tag, std::string_view* out) const;
  // The value of a tag stored with exactly four bytes; with a null `out`,
  // only whether the tag is present.
  bool GetUint32(uint32_t tag, uint32_t* out) const;

  size_t SerializedSize() const;
  // `out` becomes the packet's bytes, shared with the cache. False only when
  // the packet is too large for one buffer.
  bool Serialize(RefBufferSlice& out);
  // Reads a whole datagram: false on a short field or trailing bytes, with
  // the packet unchanged. Bit 0 of the header is not looked at. On success
  // the datagram becomes the cached serialisation.
  bool Parse(const RefBufferSlice& datagram);

  // Equal header words, initiator values, flags, ack numbers, blocks and tags
  // (names and values); the connection ids are not compared. A changed value
  // therefore never passes for a repeat of an earlier hello.
  bool operator==(const HandshakePacket& other) const;
  bool operator!=(const HandshakePacket& other) const { return !(*this == other); }

  // "<number>[|syn][|ack:<n>][|rst], tags: <tag>:<value>, ...[, CID: <id>]".
  void DebugString(TransportLogStream& stream) const;
  std::string DebugString() const;

  uint32_t header() const { return header_; }
  PacketNumber packet_number() const { return PacketNumber(header_ >> 8); }
  bool has_connection_id() const { return (header_ & kHeaderConnectionId) != 0; }
  uint64_t connection_id() const { return connection_id_; }
  uint16_t initiator_value() const { return initiator_value_; }
  uint16_t flags() const { return flags_; }
  uint32_t ack_number() const { return ack_number_; }
  const std::vector<uint8_t>& block_a() const { return block_a_; }
  const std::vector<uint8_t>& block_b() const { return block_b_; }
  const std::map<uint32_t, std::string>& tags() const { return tags_; }
  bool has_cached_serialization() const { return serialized_.buffer() != nullptr; }

  // Direct changes drop the cached serialisation.
  void set_header(uint32_t header) {
    DropCache();
    header_ = header;
  }
  void set_packet_number(PacketNumber number) {
    DropCache();
    header_ = (header_ & 0xFF) | (number.value() << 8);
  }
  // Sets header bit 1 with the id.
  void set_connection_id(uint64_t connection_id) {
    DropCache();
    header_ |= kHeaderConnectionId;
    connection_id_ = connection_id;
  }
  void set_initiator_value(uint16_t value) {
    DropCache();
    initiator_value_ = value;
  }
  // The presence flags are taken from the content, not from `flags`.
  void set_flags(uint16_t flags) {
    DropCache();
    flags_ = static_cast<uint16_t>((flags & ~kPresenceFlags) | PresenceFlags());
  }
  void set_ack_number(PacketNumber number) {
    DropCache();
    ack_number_ = number.value() & PacketNumber::kMask;
  }

 private:
  void DropCache() { serialized_.Reset(nullptr); }
  uint16_t PresenceFlags() const;

  uint32_t header_ = 0;
  uint64_t connection_id_ = 0;
  uint16_t initiator_value_ = 0;
  uint16_t flags_ = 0;
  uint32_t ack_number_ = 0;
  std::vector<uint8_t> block_a_;
  std::vector<uint8_t> block_b_;
  std::map<uint32_t, std::string> tags_;
  RefBufferSlice serialized_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_HANDSHAKE_PACKET_H_
