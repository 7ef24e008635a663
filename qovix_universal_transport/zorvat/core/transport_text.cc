#include "qovix_universal_transport/zorvat/core/transport_text.h"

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

}  // namespace zorvat
}  // namespace qovix
