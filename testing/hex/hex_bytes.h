#ifndef TESTING_HEX_HEX_BYTES_H_
#define TESTING_HEX_HEX_BYTES_H_

// Byte fixtures written as hexadecimal text in tests. Whitespace only helps
// the reader: hexBytes("80c8 0006 1234") and hexString("4E00 6300") give the
// same bytes as a vector and as a string. An odd trailing digit is ignored.

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace testing {

inline std::string hexString(const std::string& hex) {
  std::string out;
  int high = -1;
  for (char ch : hex) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (std::isspace(c)) continue;
    const int digit = std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<char>(high << 4 | digit));
      high = -1;
    }
  }
  return out;
}

inline std::vector<uint8_t> hexBytes(const std::string& hex) {
  const std::string bytes = hexString(hex);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_HEX_HEX_BYTES_H_
