#ifndef TESTING_HEX_HEX_BYTES_H_
#define TESTING_HEX_HEX_BYTES_H_

// Byte vectors written as hexadecimal text in tests, with spaces allowed
// anywhere between digit pairs: hexBytes("80c8 0006 1234").

#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace testing {

inline std::vector<uint8_t> hexBytes(const std::string& hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_HEX_HEX_BYTES_H_
