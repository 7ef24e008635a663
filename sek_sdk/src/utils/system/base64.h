#ifndef SEK_SDK_SRC_UTILS_SYSTEM_BASE64_H_
#define SEK_SDK_SRC_UTILS_SYSTEM_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace qovix {
namespace commons {

// Standard base64 with "=" padding. Every 76 characters of full 3-byte groups
// are followed by "\r\n" (also at the very end); the padded tail of 1 or 2
// bytes never is. A null `data` gives an empty text.
std::string base64Encode(const uint8_t* data, size_t length);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_SYSTEM_BASE64_H_
