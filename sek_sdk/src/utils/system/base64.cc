#include "sek_sdk/src/utils/system/base64.h"

namespace qovix {
namespace commons {

std::string base64Encode(const uint8_t* data, size_t length) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  constexpr size_t kGroupsPerLine = 19;  // 76 characters
  std::string out;
  if (data == nullptr) return out;
  size_t groups = length / 3;
  out.reserve((length + 2) / 3 * 4 + groups / kGroupsPerLine * 2);
  const uint8_t* p = data;
  for (size_t g = 1; g <= groups; ++g, p += 3) {
    uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
    if (g % kGroupsPerLine == 0) out.append("\r\n");
  }
  size_t rest = length % 3;
  if (rest != 0) {
    uint32_t v = uint32_t{p[0]} << 16;
    if (rest == 2) v |= uint32_t{p[1]} << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace commons
}  // namespace qovix
