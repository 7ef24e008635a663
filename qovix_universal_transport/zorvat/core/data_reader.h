#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_DATA_READER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_DATA_READER_H_

// A bounded read cursor over bytes it does not own: every byte the transport
// reads from the wire passes through one. Fixed-width integers are
// little-endian, VarInt62 values big-endian with a two-bit length prefix
// (RFC 9000, section 16), and StringPiece16 strings a little-endian u16 length
// followed by the bytes.
//
//   DataReader reader(packet.data(), packet.size());
//   uint32_t tag;
//   std::string value;
//   if (!reader.ReadUInt32(tag) || !reader.ReadStringPiece16(&value)) return false;
//
// Reads never go past the bytes given. A read that does not fit returns false;
// a failed fixed-width, byte or string read leaves the cursor at the end (so
// every later read fails too), a failed VarInt62 read leaves it where it was.
// A stack value that never allocates.
// Thread: one thread; a plain value.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qovix {
namespace zorvat {

class DataReader {
 public:
  DataReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  DataReader(const char* data, size_t length)
      : DataReader(reinterpret_cast<const uint8_t*>(data), length) {}
  explicit DataReader(std::string_view bytes) : DataReader(bytes.data(), bytes.size()) {}

  bool ReadUInt8(uint8_t& value) { return ReadLittleEndian(value); }
  bool ReadUInt16(uint16_t& value) { return ReadLittleEndian(value); }
  bool ReadUInt32(uint32_t& value) { return ReadLittleEndian(value); }
  bool ReadUInt64(uint64_t& value) { return ReadLittleEndian(value); }
  // Copies `n` bytes into `destination`.
  bool ReadBytes(void* destination, size_t n);
  bool ReadVarInt62(uint64_t& value);
  // A view of the next `n` bytes, without copying; false (cursor at the end)
  // also when `view` is null.
  bool ReadSlice(std::string_view* view, size_t n);
  // A u16 length and that many bytes into `value`; false (cursor at the end)
  // also when `value` is null.
  bool ReadStringPiece16(std::string* value);
  // Skips `n` bytes.
  bool Seek(size_t n) {
    if (n > length_ - position_) {
      position_ = length_;
      return false;
    }
    position_ += n;
    return true;
  }

  bool IsDoneReading() const { return position_ == length_; }
  size_t BytesRemaining() const { return length_ - position_; }
  size_t position() const { return position_; }
  size_t length() const { return length_; }

 private:
  // Gives the next `n` bytes and advances, or moves to the end and gives null.
  const uint8_t* Take(size_t n);
  // One unaligned load, inline: the packet paths read many small fields.
  template <typename T>
  bool ReadLittleEndian(T& value) {
    if (sizeof(T) > length_ - position_) {
      position_ = length_;
      return false;
    }
    T raw;
    memcpy(&raw, data_ + position_, sizeof(T));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof(T) == 2) raw = __builtin_bswap16(raw);
    if constexpr (sizeof(T) == 4) raw = __builtin_bswap32(raw);
    if constexpr (sizeof(T) == 8) raw = __builtin_bswap64(raw);
#endif
    value = raw;
    position_ += sizeof(T);
    return true;
  }

  const uint8_t* data_;
  size_t length_;
  size_t position_ = 0;  // Never above length_.
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_DATA_READER_H_
