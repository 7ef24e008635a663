#ifndef SEK_SDK_SRC_UTILS_PACKER_PACKER_H_
#define SEK_SDK_SRC_UTILS_PACKER_PACKER_H_

// Field encoding of the binary protocols spoken with the operator's servers:
// fixed-width integers little-endian without padding; texts and byte strings
// as a u16 byte count and the bytes; vectors and maps as a u16 element count
// and the elements (maps in ascending key order); records field after field.
//
// Packer writes, Unpacker reads. Both have a sticky failure state:
//  - A Packer fails when a write would take a message past 65535 bytes (the
//    frame's u16 length) or a text, vector or map past 65535 elements. Later
//    writes do nothing, and finish() / PackableMessage::pack() answer
//    kPackTooBig with length() 0, so nothing truncated is ever sent.
//  - An Unpacker reads only inside the bytes it was given. A read that would
//    run past them fails: it returns 0 / empty, does not advance, and every
//    later read does the same. A message is good only when ok() is still true
//    after reading it; PackableMessage::unmarshal() answers exactly that, and
//    its result must be checked before the message is used.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qovix {
namespace commons {

class Packer;
class Unpacker;

// Result of Packer::finish() and PackableMessage::pack() for a message that
// does not fit the 16-bit counts and length.
constexpr int kPackTooBig = -7;

// Largest message (and largest count) the 16-bit fields can describe.
constexpr size_t kMaxPackedLength = 65535;

// One server address as access points send it: an unnamed u16, the raw
// address (4 bytes IPv4 or 16 bytes IPv6, network order), the port and the
// ticket to present to that server.
struct ApAddressEntry {
  uint16_t kind = 0;
  std::vector<uint8_t> ip;
  uint16_t port = 0;
  std::string ticket;

  void marshal(Packer& out) const;
  void unmarshal(Unpacker& in);
  bool operator==(const ApAddressEntry& o) const {
    return kind == o.kind && ip == o.ip && port == o.port && ticket == o.ticket;
  }
};

namespace packer_internal {
template <typename T, typename = void>
struct IsRecord : std::false_type {};
template <typename T>
struct IsRecord<T, std::void_t<decltype(std::declval<const T&>().marshal(std::declval<Packer&>())),
                               decltype(std::declval<T&>().unmarshal(std::declval<Unpacker&>()))>>
    : std::true_type {};
}  // namespace packer_internal

// Little-endian writer over a growable buffer. The buffer starts with
// `initialSize` zero bytes and the write position at 2, leaving room for the
// u16 total length that finish() stores at offset 0.
class Packer {
 public:
  static constexpr size_t kDefaultSize = 1024;

  Packer() : Packer(kDefaultSize) {}
  // `position` is clamped to the buffer size.
  explicit Packer(size_t initialSize, uint16_t position = 2);

  // Makes room for `n` bytes at `at`: the buffer grows to four times its size,
  // or to at + n when that is still too small; new bytes are zero.
  void grow(size_t n, size_t at);

  Packer& putUint8(uint8_t v) { return storeLe(v, 1); }
  Packer& putUint16(uint16_t v) { return storeLe(v, 2); }
  Packer& putUint32(uint32_t v) { return storeLe(v, 4); }
  Packer& putUint64(uint64_t v) { return storeLe(v, 8); }
  Packer& putString(const std::string& s) { return putBytes(s.data(), s.size()); }
  // A u16 byte count, then the bytes.
  Packer& putBytes(const void* data, size_t size) {
    // The common write in place; a long one, a failed packer, one that must
    // grow or no bytes at all take the checked path.
    if (data != nullptr && size <= kMaxPackedLength && fits(size + 2)) {
      uint8_t* p = buffer_.data() + position_;
      p[0] = static_cast<uint8_t>(size);
      p[1] = static_cast<uint8_t>(size >> 8);
      std::memcpy(p + 2, data, size);
      position_ += size + 2;
      return *this;
    }
    return putBytesChecked(data, size);
  }
  Packer& putUint8Vector(const std::vector<uint8_t>& v) { return putBytes(v.data(), v.size()); }
  template <typename T>
  Packer& putVector(const std::vector<T>& v);
  template <typename K, typename V>
  Packer& putMap(const std::map<K, V>& m);
  // One map entry {u32 key, text}.
  Packer& putUint32StringEntry(uint32_t key, const std::string& value);
  // One record {text, u16}.
  Packer& putStringU16Entry(const std::string& text, uint16_t value);
  // One record {text, text}.
  Packer& putStringPair(const std::string& first, const std::string& second);
  Packer& putAddressEntry(const ApAddressEntry& entry);

  // Generic writers, so vectors, maps and records compose.
  Packer& put(bool v) { return putUint8(v ? 1 : 0); }
  Packer& put(uint8_t v) { return putUint8(v); }
  Packer& put(uint16_t v) { return putUint16(v); }
  Packer& put(uint32_t v) { return putUint32(v); }
  Packer& put(uint64_t v) { return putUint64(v); }
  Packer& put(int8_t v) { return putUint8(static_cast<uint8_t>(v)); }
  Packer& put(int16_t v) { return putUint16(static_cast<uint16_t>(v)); }
  Packer& put(int32_t v) { return putUint32(static_cast<uint32_t>(v)); }
  Packer& put(int64_t v) { return putUint64(static_cast<uint64_t>(v)); }
  Packer& put(const std::string& s) { return putString(s); }
  Packer& put(const char*) = delete;  // would silently become a bool
  Packer& put(const std::vector<uint8_t>& v) { return putUint8Vector(v); }
  template <typename T>
  Packer& put(const std::vector<T>& v) {
    return putVector(v);
  }
  template <typename K, typename V>
  Packer& put(const std::map<K, V>& m) {
    return putMap(m);
  }
  template <typename A, typename B>
  Packer& put(const std::pair<A, B>& p) {
    return put(p.first).put(p.second);
  }
  template <typename T, typename = std::enable_if_t<packer_internal::IsRecord<T>::value>>
  Packer& put(const T& record) {
    record.marshal(*this);
    return *this;
  }

  // Stores the write position as the u16 total length at offset 0 and keeps
  // it as length(). kPackTooBig (length() stays 0) after a failed write.
  [[nodiscard]] int finish() {
    if (!ok_ || buffer_.size() < 2) return finishChecked();
    length_ = static_cast<uint16_t>(position_);
    buffer_[0] = static_cast<uint8_t>(length_);
    buffer_[1] = static_cast<uint8_t>(length_ >> 8);
    return 0;
  }
  // Back to an empty message: zeroed buffer, position 2, length 0, no failure.
  // Only the bytes written since are zeroed again (the rest still are).
  void reset() {
    // A short message's bytes are cleared with a clear of fixed length, in
    // place; a longer one, or a buffer shorter than that, takes the call.
    if (position_ <= kShortReset && buffer_.size() >= kShortReset) {
      std::memset(buffer_.data(), 0, kShortReset);
      position_ = 2;
      length_ = 0;
      ok_ = true;
      return;
    }
    resetChecked();
  }

  bool ok() const { return ok_; }
  uint16_t position() const { return static_cast<uint16_t>(position_); }
  uint16_t length() const { return length_; }
  size_t size() const { return buffer_.size(); }  // the writable area
  const uint8_t* data() const { return buffer_.data(); }
  // The packed message: the first length() bytes.
  std::string packed() const {
    return std::string(reinterpret_cast<const char*>(buffer_.data()), length_);
  }

 private:
  // Whether `n` more bytes fit the buffer as it is, within the limit, on a
  // packer that has not failed.
  bool fits(size_t n) const {
    return ok_ && n <= kMaxPackedLength && position_ <= kMaxPackedLength - n &&
           buffer_.size() - position_ >= n;
  }
  // Reserves `n` bytes at the position; false (and failed) past the limit.
  bool reserve(size_t n);
  bool putCount(size_t count);
  Packer& putBytesChecked(const void* data, size_t size);
  void resetChecked();
  // What reset() clears in place: the bytes a short message may have
  // written (finish() writes the first two, writes go at the position).
  static constexpr size_t kShortReset = 32;
  int finishChecked();
  Packer& storeLe(uint64_t v, size_t width) {
    if (fits(width) || reserve(width)) {
      uint8_t* p = buffer_.data() + position_;
      for (size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
      position_ += width;
    }
    return *this;
  }

  std::vector<uint8_t> buffer_;
  size_t position_ = 2;
  uint16_t length_ = 0;
  bool ok_ = true;
};

// Bounds-checked little-endian reader (see the top of this file). Reads in
// place: a non-owning reader must not outlive the bytes it reads.
class Unpacker {
 public:
  // Reads `size` bytes at `data`, starting at `position`.
  Unpacker(const void* data, size_t size, size_t position = 0);
  // Owns a copy of the bytes.
  explicit Unpacker(std::string bytes, size_t position = 0);
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  uint8_t getUint8();
  uint16_t getUint16();
  uint32_t getUint32();
  uint64_t getUint64();
  std::string getString();
  // The byte readers append to `out`.
  Unpacker& getUint8Vector(std::vector<uint8_t>& out);
  template <typename T>
  Unpacker& getVector(std::vector<T>& out);
  // Inserts into `out`; of repeated keys the first value stays.
  template <typename K, typename V>
  Unpacker& getMap(std::map<K, V>& out);
  Unpacker& getUint32StringMap(std::map<uint32_t, std::string>& out) { return getMap(out); }
  Unpacker& getStringU16Vector(std::vector<std::pair<std::string, uint16_t>>& out) {
    return getVector(out);
  }
  ApAddressEntry getAddressEntry();
  Unpacker& getAddressEntries(std::vector<ApAddressEntry>& out) { return getVector(out); }
  // Steps over `n` bytes.
  bool skip(size_t n);

  // Generic readers, the counterparts of Packer::put.
  Unpacker& get(bool& v) {
    v = getUint8() != 0;
    return *this;
  }
  Unpacker& get(uint8_t& v) { return assign(v, getUint8()); }
  Unpacker& get(uint16_t& v) { return assign(v, getUint16()); }
  Unpacker& get(uint32_t& v) { return assign(v, getUint32()); }
  Unpacker& get(uint64_t& v) { return assign(v, getUint64()); }
  Unpacker& get(int8_t& v) { return assign(v, static_cast<int8_t>(getUint8())); }
  Unpacker& get(int16_t& v) { return assign(v, static_cast<int16_t>(getUint16())); }
  Unpacker& get(int32_t& v) { return assign(v, static_cast<int32_t>(getUint32())); }
  Unpacker& get(int64_t& v) { return assign(v, static_cast<int64_t>(getUint64())); }
  Unpacker& get(std::string& s) { return assign(s, getString()); }
  Unpacker& get(std::vector<uint8_t>& v) { return getUint8Vector(v); }
  template <typename T>
  Unpacker& get(std::vector<T>& v) {
    return getVector(v);
  }
  template <typename K, typename V>
  Unpacker& get(std::map<K, V>& m) {
    return getMap(m);
  }
  template <typename A, typename B>
  Unpacker& get(std::pair<A, B>& p) {
    return get(p.first).get(p.second);
  }
  template <typename T, typename = std::enable_if_t<packer_internal::IsRecord<T>::value>>
  Unpacker& get(T& record) {
    (void)record.unmarshal(*this);
    return *this;
  }

  // False once any read ran past the end, or after fail().
  [[nodiscard]] bool ok() const { return ok_; }
  // Marks the data malformed (for checks of field values).
  void fail() { ok_ = false; }
  size_t position() const { return position_; }
  size_t size() const { return size_; }
  size_t remaining() const { return size_ - position_; }
  const uint8_t* data() const { return data_; }

 private:
  // Moved in: a text read is then allocated once, not copied again here.
  template <typename T, typename U>
  Unpacker& assign(T& target, U value) {
    target = std::move(value);
    return *this;
  }
  // True when `n` more bytes can be read; otherwise fails the reader.
  bool have(size_t n);
  uint64_t loadLe(size_t width);

  std::string owned_;
  const uint8_t* data_;
  size_t size_;
  size_t position_;
  bool ok_ = true;
};

template <typename T>
Packer& Packer::putVector(const std::vector<T>& v) {
  if (!putCount(v.size())) return *this;
  for (const T& element : v) {
    if (!ok_) break;
    put(element);
  }
  return *this;
}

template <typename K, typename V>
Packer& Packer::putMap(const std::map<K, V>& m) {
  if (!putCount(m.size())) return *this;
  for (const auto& entry : m) {
    if (!ok_) break;
    put(entry.first).put(entry.second);
  }
  return *this;
}

template <typename T>
Unpacker& Unpacker::getVector(std::vector<T>& out) {
  uint16_t count = getUint16();
  for (uint16_t i = 0; i < count && ok_; ++i) {
    T element{};
    get(element);
    if (!ok_) break;
    out.push_back(std::move(element));
  }
  return *this;
}

template <typename K, typename V>
Unpacker& Unpacker::getMap(std::map<K, V>& out) {
  uint16_t count = getUint16();
  for (uint16_t i = 0; i < count && ok_; ++i) {
    K key{};
    V value{};
    get(key).get(value);
    if (!ok_) break;
    out.emplace(std::move(key), std::move(value));
  }
  return *this;
}

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_PACKER_PACKER_H_
