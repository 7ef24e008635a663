#ifndef SEK_SDK_SRC_UTILS_LOG_PLAIN_PRINTF_H_
#define SEK_SDK_SRC_UTILS_LOG_PLAIN_PRINTF_H_

// The plain printf conversions the SDK's log lines use most, written
// directly: %d %i %u %x %X with the length modifiers hh h l ll z j t, %s and
// %%, with no flags, width or precision. The C library's vsnprintf spends
// about a thousand instructions on a short line; this spends a few per
// character. The text is the one vsnprintf writes for the same format and
// arguments; a format with anything else (a flag, a width, a precision, %c,
// %p, a float, a null string, ...) or a text that does not fit is declined,
// and the caller formats it with vsnprintf.

#include <cstdarg>
#include <cstddef>

namespace qovix {
namespace commons {

// Writes the text and a NUL into `buffer` (`capacity` bytes) and sets
// `*length` to the text's length; false when declined. The arguments are
// read through a copy: `args` still starts at the first one afterwards.
bool formatPlainPrintf(char* buffer, size_t capacity, const char* format, va_list args,
                       size_t* length);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_LOG_PLAIN_PRINTF_H_
