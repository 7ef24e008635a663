#ifndef TESTING_WIRE_READER_RECORD_BUILDER_H_
#define TESTING_WIRE_READER_RECORD_BUILDER_H_

// Hand-made server-protocol records for the stand-ins' tests, written field
// by field as the message tables give them; bytes() puts the length word in
// front. Nothing of the SDK's packer is used.
//
//   std::vector<uint8_t> leave = RecordBuilder(1, 3).u32(4242).u32(7).bytes();

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace testing {

class RecordBuilder {
 public:
  RecordBuilder(uint16_t server_type, uint16_t uri) { u16(server_type).u16(uri); }

  RecordBuilder& u8(uint8_t value) { return integer(value, 1); }
  RecordBuilder& u16(uint16_t value) { return integer(value, 2); }
  RecordBuilder& u32(uint32_t value) { return integer(value, 4); }
  RecordBuilder& u64(uint64_t value) { return integer(value, 8); }
  RecordBuilder& text(const std::string& value) {
    u16(static_cast<uint16_t>(value.size()));
    body_.insert(body_.end(), value.begin(), value.end());
    return *this;
  }
  // A detail-map entry as it stands on the wire (the count comes first,
  // written with u16).
  RecordBuilder& entry(uint32_t key, const std::string& value) { return u32(key).text(value); }

  // The whole record: length word, then what was written.
  std::vector<uint8_t> bytes() const {
    const size_t length = body_.size() + 2;
    // Sized once and filled in place: gcc's bounds check misreads an
    // insert behind a vector built from a list.
    std::vector<uint8_t> out(length);
    out[0] = static_cast<uint8_t>(length);
    out[1] = static_cast<uint8_t>(length >> 8);
    std::copy(body_.begin(), body_.end(), out.begin() + 2);
    return out;
  }
  std::string asString() const {
    const std::vector<uint8_t> all = bytes();
    return std::string(all.begin(), all.end());
  }

 private:
  RecordBuilder& integer(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) body_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }

  std::vector<uint8_t> body_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_WIRE_READER_RECORD_BUILDER_H_
