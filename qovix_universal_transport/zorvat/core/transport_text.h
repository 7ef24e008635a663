#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TRANSPORT_TEXT_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TRANSPORT_TEXT_H_

// Readable text of transport values for log lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qovix {
namespace zorvat {

// Lower-case hexadecimal, two digits per byte, high nibble first: the bytes
// 0x00 0xAB give "00ab"; no bytes give "".
std::string HexEncodeBytes(const void* data, size_t length);
inline std::string HexEncode(std::string_view bytes) {
  return HexEncodeBytes(bytes.data(), bytes.size());
}

// A four-byte tag as its name: "0" for 0; the four characters when the first
// three are printable and the fourth is printable or 0x00/0xFF (written as a
// blank); otherwise the lower-case hex of the four bytes, least significant
// first ("0a000000").
std::string TagToString(uint32_t tag);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TRANSPORT_TEXT_H_
