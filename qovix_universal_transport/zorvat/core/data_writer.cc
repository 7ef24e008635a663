#include "qovix_universal_transport/zorvat/core/data_writer.h"

#include <cstring>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {

size_t VarInt62Length(uint64_t value) {
  if (value < (uint64_t{1} << 6)) return 1;
  if (value < (uint64_t{1} << 14)) return 2;
  if (value < (uint64_t{1} << 30)) return 4;
  if (value <= kVarInt62MaxValue) return 8;
  ZORVAT_LOG(kTransportLogFatal) << "Attempted to encode a value, " << value
                                 << ", that is too big for VarInt62";
  return 0;
}

bool DataWriter::WriteBytes(const void* source, size_t n) {
  if (buffer_ == nullptr || n > remaining()) return false;
  if (n > 0) memcpy(buffer_ + position_, source, n);
  position_ += n;
  return true;
}

bool DataWriter::WriteBytesOrEmpty(const void* source, size_t n) {
  if (n == 0) return true;
  return WriteBytes(source, n);
}

bool DataWriter::WriteVarInt62(uint64_t value) {
  if (value > kVarInt62MaxValue) return false;
  size_t n = 1;
  uint8_t prefix = 0x00;
  if (value >= (uint64_t{1} << 30)) {
    n = 8;
    prefix = 0xC0;
  } else if (value >= (uint64_t{1} << 14)) {
    n = 4;
    prefix = 0x80;
  } else if (value >= (uint64_t{1} << 6)) {
    n = 2;
    prefix = 0x40;
  }
  if (buffer_ == nullptr || n > remaining()) return false;
  for (size_t i = 0; i < n; ++i) {
    buffer_[position_ + i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
  }
  buffer_[position_] |= prefix;
  position_ += n;
  return true;
}

bool DataWriter::WriteStringPiece16(const void* source, size_t n) {
  if (buffer_ == nullptr || n > UINT16_MAX || n + 2 > remaining()) return false;
  WriteUInt16(static_cast<uint16_t>(n));
  if (n > 0) memcpy(buffer_ + position_, source, n);
  position_ += n;
  return true;
}

bool DataWriter::Skip(size_t n) {
  if (n > remaining()) return false;
  position_ += n;
  return true;
}

}  // namespace zorvat
}  // namespace qovix
