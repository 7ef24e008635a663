#ifndef SEK_SDK_SRC_UTILS_SYSTEM_UUID_H_
#define SEK_SDK_SRC_UTILS_SYSTEM_UUID_H_

#include <string>
#include <string_view>

namespace qovix {
namespace commons {

// A random (version 4) UUID as 32 upper-case hexadecimal digits, no dashes.
std::string generateUuid();

// `text` without dashes and in upper case when that is 32 hexadecimal digits;
// otherwise an id made of the clocks: tickMs, "F", nowMs, "F", padded with
// "F" (or cut) to 32 characters.
std::string canonicalUuid(std::string_view text);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_SYSTEM_UUID_H_
