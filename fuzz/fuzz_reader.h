#ifndef FUZZ_FUZZ_READER_H_
#define FUZZ_FUZZ_READER_H_

// Reads little-endian fields from fuzzer input; bytes past the end read as 0.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qovix {
namespace fuzzing {

class FuzzReader {
 public:
  FuzzReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  uint32_t read(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const uint32_t byte = at_ < size_ ? data_[at_] : 0;
      ++at_;
      value |= byte << (8 * i);
    }
    return value;
  }
  // Up to `count` bytes (fewer at the end of the input).
  std::vector<uint8_t> bytes(size_t count) {
    std::vector<uint8_t> out;
    while (count-- > 0 && at_ < size_) out.push_back(data_[at_++]);
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzzing
}  // namespace qovix

#endif  // FUZZ_FUZZ_READER_H_
