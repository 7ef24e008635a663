#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_DATA_WRITER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_DATA_WRITER_H_

// A bounded write cursor into a caller's buffer, the counterpart of
// DataReader: fixed-width integers little-endian, VarInt62 big-endian in its
// shortest form, StringPiece16 as a u16 length and the bytes.
//
//   uint8_t buffer[64];
//   DataWriter writer(sizeof(buffer), buffer);
//   if (!writer.WriteUInt32(tag) || !writer.WriteStringPiece16(value)) return false;
//   send(buffer, writer.length());
//
// A write that does not fit returns false and writes nothing. A stack value
// that never allocates.
// Thread: one thread; a plain value.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qovix {
namespace zorvat {

// Largest value VarInt62 can carry: 2^62 - 1.
constexpr uint64_t kVarInt62MaxValue = (uint64_t{1} << 62) - 1;

// Bytes of the shortest VarInt62 form of `value`: 1, 2, 4 or 8. A value
// above kVarInt62MaxValue gives 0 and writes a fatal-level transport line.
size_t VarInt62Length(uint64_t value);

// Stores `value` little-endian at `out` with one unaligned store and
// answers the byte after it: for a writer that reserved the room of a whole
// frame at once (DataWriter::Reserve).
template <typename T>
inline uint8_t* StoreLittleEndian(uint8_t* out, T value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if constexpr (sizeof(T) == 2) value = __builtin_bswap16(value);
  if constexpr (sizeof(T) == 4) value = __builtin_bswap32(value);
  if constexpr (sizeof(T) == 8) value = __builtin_bswap64(value);
#endif
  memcpy(out, &value, sizeof(T));
  return out + sizeof(T);
}

class DataWriter {
 public:
  DataWriter(size_t capacity, uint8_t* buffer) : buffer_(buffer), capacity_(capacity) {}
  DataWriter(size_t capacity, char* buffer)
      : DataWriter(capacity, reinterpret_cast<uint8_t*>(buffer)) {}

  bool WriteUInt8(uint8_t value) { return WriteLittleEndian(value); }
  bool WriteUInt16(uint16_t value) { return WriteLittleEndian(value); }
  bool WriteUInt32(uint32_t value) { return WriteLittleEndian(value); }
  bool WriteUInt64(uint64_t value) { return WriteLittleEndian(value); }
  // Fails without a buffer, even for n = 0.
  bool WriteBytes(const void* source, size_t n);
  // As WriteBytes, but n = 0 succeeds at once, touching nothing.
  bool WriteBytesOrEmpty(const void* source, size_t n);
  // Fails for a value above kVarInt62MaxValue, whatever room is left.
  bool WriteVarInt62(uint64_t value);
  // A u16 length and the bytes. Fails for more than 65,535 bytes, which the
  // length cannot describe.
  bool WriteStringPiece16(const void* source, size_t n);
  bool WriteStringPiece16(std::string_view value) {
    return WriteStringPiece16(value.data(), value.size());
  }
  // Advances over `n` bytes, leaving them for a later fill.
  bool Skip(size_t n);
  // Advances over `n` bytes and answers where they start, for the caller to
  // fill; null (nothing changed) without a buffer or room.
  uint8_t* Reserve(size_t n) {
    if (buffer_ == nullptr || n > capacity_ - position_) return nullptr;
    uint8_t* at = buffer_ + position_;
    position_ += n;
    return at;
  }

  // Bytes written so far.
  size_t length() const { return position_; }
  size_t capacity() const { return capacity_; }
  size_t remaining() const { return capacity_ - position_; }
  uint8_t* data() const { return buffer_; }

 private:
  // One unaligned store, inline: the packet paths write many small fields.
  template <typename T>
  bool WriteLittleEndian(T value) {
    if (buffer_ == nullptr || sizeof(T) > capacity_ - position_) return false;
    StoreLittleEndian(buffer_ + position_, value);
    position_ += sizeof(T);
    return true;
  }

  uint8_t* buffer_;
  size_t capacity_;
  size_t position_ = 0;  // Never above capacity_.
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_DATA_WRITER_H_
