#include "qovix_universal_transport/zorvat/core/transport_text.h"

#include <cctype>
#include <cstdint>

namespace qovix {
namespace zorvat {

std::string HexEncodeBytes(const void* data, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  std::string text;
  text.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

std::string TagToString(uint32_t tag) {
  if (tag == 0) return "0";
  const uint8_t bytes[4] = {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8),
                            static_cast<uint8_t>(tag >> 16), static_cast<uint8_t>(tag >> 24)};
  if (isprint(bytes[0]) && isprint(bytes[1]) && isprint(bytes[2])) {
    const uint8_t last = (bytes[3] == 0x00 || bytes[3] == 0xFF) ? ' ' : bytes[3];
    if (isprint(last)) {
      return std::string{static_cast<char>(bytes[0]), static_cast<char>(bytes[1]),
                         static_cast<char>(bytes[2]), static_cast<char>(last)};
    }
  }
  return HexEncodeBytes(bytes, sizeof(bytes));
}

}  // namespace zorvat
}  // namespace qovix
