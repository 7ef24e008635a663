#ifndef TESTING_RUNTIME_HEX_BYTES_H_
#define TESTING_RUNTIME_HEX_BYTES_H_

// Byte fixtures written as hex digits; spaces only help the reader
// ("4E00 6300" is the four bytes 4E 00 63 00).

#include <cctype>
#include <string>

namespace qovix {
namespace testing {

inline std::string hexBytes(const char* hex) {
  std::string out;
  int high = -1;
  for (const char* p = hex; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (std::isspace(c)) continue;
    int digit = std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<char>(high << 4 | digit));
      high = -1;
    }
  }
  return out;
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RUNTIME_HEX_BYTES_H_
