#include "qovix_universal_transport/zorvat/core/security/crypto_handshake_message.h"

#include <algorithm>
#include <string>
#include <utility>

#include "qovix_universal_transport/zorvat/core/data_reader.h"
#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/core/transport_text.h"

namespace qovix {
namespace zorvat {

bool CryptoHandshakeMessage::Serialize(RefBufferSlice* out) {
  if (out == nullptr) return false;
  if (cached_serialization_.buffer() != nullptr) {
    if (out != &cached_serialization_) *out = cached_serialization_;
    return true;
  }
  size_t size = 0;
  for (const auto& entry : tag_values_) size += 6 + entry.second.size();
  if (size > UINT32_MAX) return false;
  RefBufferSlice encoded(RefBuffer::Create(static_cast<uint32_t>(size)));
  if (encoded.buffer() == nullptr) return false;
  DataWriter writer(size, encoded.buffer()->data());
  for (const auto& [tag, value] : tag_values_) {
    if (!writer.WriteUInt32(tag) || !writer.WriteStringPiece16(value)) return false;
  }
  *out = encoded;
  if (out != &cached_serialization_) cached_serialization_ = std::move(encoded);
  return true;
}

bool CryptoHandshakeMessage::Parse(DataReader* reader) {
  if (reader == nullptr) return false;
  while (!reader->IsDoneReading()) {
    uint32_t tag = 0;
    std::string value;
    if (!reader->ReadUInt32(tag) || !reader->ReadStringPiece16(&value)) return false;
    tag_values_[tag] = std::move(value);
  }
  return true;
}

bool CryptoHandshakeMessage::Parse(const uint8_t* data, uint32_t length) {
  DataReader reader(data, length);
  return Parse(&reader);
}

bool CryptoHandshakeMessage::RefuseOversizedValue(Tag tag, size_t length) {
  if (length <= kMaxValueLength) return false;
  ZORVAT_LOG(kTransportLogFatal) << "Refused a value of " << length << " bytes for tag "
                                 << TagToString(tag) << ": more than " << kMaxValueLength;
  return true;
}

void CryptoHandshakeMessage::SetBytes(Tag tag, const void* data, size_t length) {
  if (RefuseOversizedValue(tag, length)) return;
  cached_serialization_.Reset(nullptr);
  tag_values_[tag].assign(static_cast<const char*>(data), length);
}

void CryptoHandshakeMessage::SetValue(Tag tag, std::string&& value) {
  std::string taken = std::move(value);
  value.clear();
  if (RefuseOversizedValue(tag, taken.size())) return;
  cached_serialization_.Reset(nullptr);
  tag_values_[tag] = std::move(taken);
}

void CryptoHandshakeMessage::SetUint32(Tag tag, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  SetBytes(tag, bytes, sizeof(bytes));
}

bool CryptoHandshakeMessage::GetUint32(Tag tag, uint32_t* out) const {
  auto found = tag_values_.find(tag);
  if (found == tag_values_.end()) return false;
  if (out == nullptr) return true;
  if (found->second.size() != 4) return false;
  DataReader reader(found->second);
  return reader.ReadUInt32(*out);
}

bool CryptoHandshakeMessage::GetStringPiece(Tag tag, std::string_view* out) const {
  auto found = tag_values_.find(tag);
  if (found == tag_values_.end()) return false;
  if (out != nullptr) *out = found->second;
  return true;
}

std::string CryptoHandshakeMessage::DebugString() const {
  std::string text;
  for (const auto& [tag, value] : tag_values_) {
    if (!text.empty()) text += ", ";
    text += TagToString(tag);
    text += ':';
    const bool printable = std::all_of(value.begin(), value.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    if (value.size() == 4 && printable) {
      // Tags as values (crypter and key exchange names) read as text.
      text += value;
    } else if (value.size() > 6) {
      text += HexEncodeBytes(value.data(), 6);
      text += "...(" + std::to_string(value.size()) + ")";
    } else {
      // Control bytes never reach a log line raw.
      text += HexEncode(value);
    }
  }
  return text;
}

}  // namespace zorvat
}  // namespace qovix
