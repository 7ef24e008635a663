#ifndef TESTING_WIRE_READER_WIRE_READER_H_
#define TESTING_WIRE_READER_WIRE_READER_H_

// The stand-ins' own reader of the server protocol's records, kept apart
// from the SDK's unpacker so that a fault there cannot hide a fault in what
// the client sends. It reads one record field by field, never past its end,
// and keeps the first fault as a text naming the field:
//
//   WireReader in(bytes, size);
//   uint16_t uri = 0;
//   std::map<uint32_t, std::string> details;
//   in.frame(/*server_type=*/0, &uri);
//   in.skip("sid", WireReader::kText);
//   in.detailMap("details", &details);
//   in.end();
//   if (!in.ok()) refuse(in.fault());   // e.g. "details: key 6 after key 11"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace qovix {
namespace testing {

class WireReader {
 public:
  enum Kind { kU8 = 1, kU16 = 2, kU32 = 4, kU64 = 8, kText = 0 };

  WireReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The length word (which must count exactly the bytes given) and the
  // server type; the uri is handed back.
  bool frame(uint16_t server_type, uint16_t* uri) {
    uint16_t length = 0;
    uint16_t type = 0;
    if (!u16("length", &length) || !u16("server type", &type) || !u16("uri", uri)) return false;
    if (length != size_) {
      return fail("length: " + std::to_string(length) + " for " + std::to_string(size_) + " bytes");
    }
    if (type != server_type) return fail("server type: " + std::to_string(type));
    return true;
  }

  bool u8(const char* field, uint8_t* out) { return integer(field, 1, out); }
  bool u16(const char* field, uint16_t* out) { return integer(field, 2, out); }
  bool u32(const char* field, uint32_t* out) { return integer(field, 4, out); }
  bool u64(const char* field, uint64_t* out) { return integer(field, 8, out); }

  // u16 byte count, then the bytes.
  bool text(const char* field, std::string* out) {
    uint16_t count = 0;
    if (!u16(field, &count)) return false;
    if (size_ - position_ < count) return fail(std::string(field) + ": text runs past the end");
    out->assign(reinterpret_cast<const char*>(data_ + position_), count);
    position_ += count;
    return true;
  }

  // A field whose value is not checked.
  bool skip(const char* field, Kind kind) {
    if (kind == kText) {
      std::string ignored;
      return text(field, &ignored);
    }
    uint64_t ignored = 0;
    return integer(field, static_cast<size_t>(kind), &ignored);
  }

  // u16 count, then {u32 key, text}: keys strictly ascending, so neither a
  // repeat nor a step back passes.
  bool detailMap(const char* field, std::map<uint32_t, std::string>* out) {
    uint16_t count = 0;
    if (!u16(field, &count)) return false;
    out->clear();
    for (uint16_t i = 0; i < count; ++i) {
      uint32_t key = 0;
      std::string value;
      if (!u32(field, &key) || !text(field, &value)) return false;
      if (!out->empty() && key <= out->rbegin()->first) {
        const uint32_t last = out->rbegin()->first;
        const std::string at = std::string(field) + ": key " + std::to_string(key);
        return fail(key == last ? at + " repeated" : at + " after key " + std::to_string(last));
      }
      (*out)[key] = value;
    }
    return true;
  }

  // u16 count, then {text key, text value}, in the writer's own order; a
  // key may not come twice.
  bool stringMap(const char* field, std::map<std::string, std::string>* out) {
    uint16_t count = 0;
    if (!u16(field, &count)) return false;
    out->clear();
    for (uint16_t i = 0; i < count; ++i) {
      std::string key;
      std::string value;
      if (!text(field, &key) || !text(field, &value)) return false;
      if (!out->emplace(key, value).second) {
        return fail(std::string(field) + ": key repeated \"" + key + "\"");
      }
    }
    return true;
  }

  // Nothing may follow the last field.
  bool end() {
    if (!ok_ || position_ == size_) return ok_;
    return fail(std::to_string(size_ - position_) + " bytes after the last field");
  }

  // Records the first fault; always false.
  bool fail(const std::string& fault) {
    if (ok_) fault_ = fault;
    ok_ = false;
    return false;
  }

  bool ok() const { return ok_; }
  const std::string& fault() const { return fault_; }

 private:
  template <typename T>
  bool integer(const char* field, size_t width, T* out) {
    if (!ok_) return false;
    if (size_ - position_ < width) return fail(std::string(field) + ": truncated");
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
      value |= static_cast<uint64_t>(data_[position_ + i]) << (8 * i);
    position_ += width;
    *out = static_cast<T>(value);
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  bool ok_ = true;
  std::string fault_;
};

// True for the canonical unsigned decimal text of a 32-bit number: digits
// only, no sign, no leading zero (other than "0" itself), no overflow.
inline bool isDecimalU32(const std::string& text) {
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value <= 0xFFFFFFFFull;
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_WIRE_READER_WIRE_READER_H_
