#include "qovix_universal_transport/zorvat/core/handshake_packet.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "qovix_universal_transport/zorvat/core/data_reader.h"
#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/core/transport_text.h"

namespace qovix {
namespace zorvat {
namespace {

uint32_t AckValue(PacketNumber number) {
  return number.IsInitialized() ? number.value() & PacketNumber::kMask : 0;
}

}  // namespace

HandshakePacket::HandshakePacket(PacketNumber number, uint16_t initiator_value,
                                 PacketNumber ack_number)
    : header_((number.value() & PacketNumber::kMask) << 8),
      initiator_value_(initiator_value),
      ack_number_(AckValue(ack_number)) {}

void HandshakePacket::Clear() { *this = HandshakePacket(); }

bool HandshakePacket::SetBlockA(std::vector<uint8_t>&& bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() > kMaxBlockALength) return false;
  DropCache();
  flags_ |= kFlagBlockA;
  block_a_ = std::move(bytes);
  return true;
}

bool HandshakePacket::SetBlockB(std::vector<uint8_t>&& bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() > kMaxBlockBLength) return false;
  DropCache();
  flags_ |= kFlagBlockB;
  block_b_ = std::move(bytes);
  return true;
}

bool HandshakePacket::AddTag(uint32_t tag, const void* data, size_t length) {
  if (length > kMaxTagValueLength || (data == nullptr && length != 0)) return false;
  if (tags_.size() >= kMaxTagCount && tags_.count(tag) == 0) return false;
  DropCache();
  std::string& value = tags_[tag];
  value.assign(static_cast<const char*>(data), length);
  flags_ |= kFlagTags;
  return true;
}

bool HandshakePacket::AddUint32Tag(uint32_t tag, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return AddTag(tag, bytes, sizeof(bytes));
}

bool HandshakePacket::GetTag(uint32_t tag, std::string_view* out) const {
  const auto it = tags_.find(tag);
  if (it == tags_.end()) return false;
  if (out != nullptr) *out = it->second;
  return true;
}

bool HandshakePacket::GetUint32(uint32_t tag, uint32_t* out) const {
  const auto it = tags_.find(tag);
  if (it == tags_.end()) return false;
  if (out == nullptr) return true;
  if (it->second.size() != 4) return false;
  DataReader reader(it->second);
  return reader.ReadUInt32(*out);
}

size_t HandshakePacket::SerializedSize() const {
  if (has_cached_serialization()) return serialized_.length();
  size_t size = kFixedSize;
  if (has_connection_id()) size += 8;
  if (!block_a_.empty()) size += 1 + block_a_.size();
  if (!block_b_.empty()) size += 2 + block_b_.size();
  if (!tags_.empty()) {
    size += 1;
    for (const auto& entry : tags_) size += 6 + entry.second.size();
  }
  return size;
}

bool HandshakePacket::Serialize(RefBufferSlice& out) {
  if (has_cached_serialization()) {
    out = serialized_;
    return true;
  }
  const size_t size = SerializedSize();
  if (size > kMaxRefBufferSliceLength) return false;
  RefBufferSlice slice(RefBuffer::Create(static_cast<uint32_t>(size)));
  if (slice.buffer() == nullptr) return false;
  DataWriter writer(size, slice.buffer()->data());
  bool ok = writer.WriteUInt32(header_);
  if (has_connection_id()) ok = ok && writer.WriteUInt64(connection_id_);
  ok = ok && writer.WriteUInt16(initiator_value_) && writer.WriteUInt16(flags_) &&
       writer.WriteUInt32(ack_number_);
  // The setters keep the flags in step with the content; the content decides.
  if (!block_a_.empty()) {
    ok = ok && writer.WriteUInt8(static_cast<uint8_t>(block_a_.size())) &&
         writer.WriteBytes(block_a_.data(), block_a_.size());
  }
  if (!block_b_.empty()) ok = ok && writer.WriteStringPiece16(block_b_.data(), block_b_.size());
  if (!tags_.empty()) {
    ok = ok && writer.WriteUInt8(static_cast<uint8_t>(tags_.size()));
    for (const auto& [tag, value] : tags_) {
      ok = ok && writer.WriteUInt32(tag) && writer.WriteStringPiece16(value);
    }
  }
  if (!ok || writer.length() != size) return false;
  serialized_ = slice;
  out = std::move(slice);
  return true;
}

bool HandshakePacket::Parse(const RefBufferSlice& datagram) {
  DataReader reader(datagram.data(), datagram.length());
  HandshakePacket parsed;
  if (!reader.ReadUInt32(parsed.header_)) return false;
  if (parsed.has_connection_id() && !reader.ReadUInt64(parsed.connection_id_)) return false;
  if (!reader.ReadUInt16(parsed.initiator_value_) || !reader.ReadUInt16(parsed.flags_) ||
      !reader.ReadUInt32(parsed.ack_number_)) {
    return false;
  }
  std::string_view bytes;
  if ((parsed.flags_ & kFlagBlockA) != 0) {
    uint8_t n = 0;
    if (!reader.ReadUInt8(n) || !reader.ReadSlice(&bytes, n)) return false;
    parsed.block_a_.assign(bytes.begin(), bytes.end());
  }
  if ((parsed.flags_ & kFlagBlockB) != 0) {
    uint16_t m = 0;
    if (!reader.ReadUInt16(m) || !reader.ReadSlice(&bytes, m)) return false;
    parsed.block_b_.assign(bytes.begin(), bytes.end());
  }
  if ((parsed.flags_ & kFlagTags) != 0) {
    uint8_t count = 0;
    if (!reader.ReadUInt8(count)) return false;
    for (int i = 0; i < count; ++i) {
      uint32_t tag = 0;
      std::string value;
      if (!reader.ReadUInt32(tag) || !reader.ReadStringPiece16(&value)) return false;
      parsed.tags_[tag] = std::move(value);  // a repeated tag keeps its last value
    }
  }
  if (!reader.IsDoneReading()) return false;
  // A flagged block or tag list of length 0 reads as absent, the form the
  // writer gives it, so that the packet rebuilt from its content is equal.
  parsed.flags_ = static_cast<uint16_t>((parsed.flags_ & ~kPresenceFlags) | parsed.PresenceFlags());
  parsed.serialized_ = datagram;
  *this = std::move(parsed);
  return true;
}

uint16_t HandshakePacket::PresenceFlags() const {
  return static_cast<uint16_t>((block_a_.empty() ? 0 : kFlagBlockA) |
                               (block_b_.empty() ? 0 : kFlagBlockB) |
                               (tags_.empty() ? 0 : kFlagTags));
}

bool HandshakePacket::operator==(const HandshakePacket& other) const {
  return header_ == other.header_ && initiator_value_ == other.initiator_value_ &&
         flags_ == other.flags_ && ack_number_ == other.ack_number_ && block_a_ == other.block_a_ &&
         block_b_ == other.block_b_ && tags_ == other.tags_;
}

void HandshakePacket::DebugString(TransportLogStream& stream) const {
  stream << (header_ >> 8);
  if ((flags_ & kFlagSyn) != 0) stream << "|syn";
  if ((flags_ & kFlagAck) != 0) stream << "|ack:" << ack_number_;
  if ((flags_ & kFlagRst) != 0) stream << "|rst";
  stream << ", tags: ";
  bool first = true;
  for (const auto& [tag, value] : tags_) {
    if (!first) stream << ", ";
    first = false;
    stream << TagToString(tag) << ":";
    // A four-byte name-like value reads best as text; anything a peer could
    // use to break the line (control bytes) is shown as hex.
    bool printable = value.size() == 4 && tag != kHandshakeTagPeid;
    for (size_t i = 0; printable && i < value.size(); ++i) {
      printable = isprint(static_cast<unsigned char>(value[i])) != 0;
    }
    if (printable) {
      stream << std::string_view(value);
    } else if (value.size() < 7) {
      stream << HexEncode(value);
    } else {
      stream << HexEncodeBytes(value.data(), 6) << "...(" << value.size() << ")";
    }
  }
  if (has_connection_id()) stream << ", CID: " << connection_id_;
}

std::string HandshakePacket::DebugString() const {
  TransportLogStream stream;
  DebugString(stream);
  return stream.str();
}

}  // namespace zorvat
}  // namespace qovix
