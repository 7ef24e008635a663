#include "sek_sdk/src/utils/log/plain_printf.h"

#include <sys/types.h>

#include <cstdint>
#include <cstring>

namespace qovix {
namespace commons {
namespace {

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kSize, kMax, kPtrdiff };

// Reads the argument of an unsigned conversion with `length`.
uintmax_t unsignedArgument(Length length, va_list* args) {
  switch (length) {
    case Length::kChar:
      return static_cast<unsigned char>(va_arg(*args, unsigned int));
    case Length::kShort:
      return static_cast<unsigned short>(va_arg(*args, unsigned int));
    case Length::kLong:
      return va_arg(*args, unsigned long);
    case Length::kLongLong:
      return va_arg(*args, unsigned long long);
    case Length::kSize:
      return va_arg(*args, size_t);
    case Length::kMax:
      return va_arg(*args, uintmax_t);
    case Length::kPtrdiff:
      return static_cast<uintmax_t>(static_cast<size_t>(va_arg(*args, ptrdiff_t)));
    case Length::kNone:
      break;
  }
  return va_arg(*args, unsigned int);
}

// Reads the argument of a signed conversion with `length`.
intmax_t signedArgument(Length length, va_list* args) {
  switch (length) {
    case Length::kChar:
      return static_cast<signed char>(va_arg(*args, int));
    case Length::kShort:
      return static_cast<short>(va_arg(*args, int));
    case Length::kLong:
      return va_arg(*args, long);
    case Length::kLongLong:
      return va_arg(*args, long long);
    case Length::kSize:
      return va_arg(*args, ssize_t);
    case Length::kMax:
      return va_arg(*args, intmax_t);
    case Length::kPtrdiff:
      return va_arg(*args, ptrdiff_t);
    case Length::kNone:
      break;
  }
  return va_arg(*args, int);
}

// Decimal digits of `value`, most significant first, ending at `end` (at
// least 20 bytes of room before it), two at a time; returns the first digit.
char* decimalDigitsOf(uintmax_t value, char* end) {
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* first = end;
  while (value >= 100) {
    const unsigned pair = static_cast<unsigned>(value % 100) * 2;
    value /= 100;
    *--first = kPairs[pair + 1];
    *--first = kPairs[pair];
  }
  if (value >= 10) {
    const unsigned pair = static_cast<unsigned>(value) * 2;
    *--first = kPairs[pair + 1];
    *--first = kPairs[pair];
  } else {
    *--first = static_cast<char>('0' + value);
  }
  return first;
}

// Hexadecimal digits of `value` from `alphabet`, as above.
char* hexDigitsOf(uintmax_t value, const char* alphabet, char* end) {
  char* first = end;
  do {
    *--first = alphabet[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return first;
}

// The text of `format`, or false when declined.
bool formatWith(char* buffer, size_t capacity, const char* format, va_list* args, size_t* length) {
  if (capacity == 0) return false;
  char* out = buffer;
  // One byte is kept for the NUL.
  char* const limit = buffer + capacity - 1;
  auto put = [&](const char* text, size_t size) {
    if (static_cast<size_t>(limit - out) < size) return false;
    std::memcpy(out, text, size);
    out += size;
    return true;
  };
  const char* p = format;
  for (;;) {
    const char* literal = p;
    // With one character to stop at, the C library scans many bytes a step.
    p += std::strcspn(p, "%");
    if (!put(literal, static_cast<size_t>(p - literal))) return false;
    if (*p == '\0') break;
    ++p;  // the '%'
    if (*p == '%') {
      if (!put("%", 1)) return false;
      ++p;
      continue;
    }
    Length modifier = Length::kNone;
    switch (*p) {
      case 'h':
        ++p;
        modifier = Length::kShort;
        if (*p == 'h') {
          ++p;
          modifier = Length::kChar;
        }
        break;
      case 'l':
        ++p;
        modifier = Length::kLong;
        if (*p == 'l') {
          ++p;
          modifier = Length::kLongLong;
        }
        break;
      case 'z':
        ++p;
        modifier = Length::kSize;
        break;
      case 'j':
        ++p;
        modifier = Length::kMax;
        break;
      case 't':
        ++p;
        modifier = Length::kPtrdiff;
        break;
      default:
        break;
    }
    char digits[24];
    char* const digits_end = digits + sizeof(digits);
    switch (*p) {
      case 'd':
      case 'i': {
        const intmax_t value = signedArgument(modifier, args);
        // The magnitude as unsigned, so that the most negative value works.
        const uintmax_t magnitude = value < 0 ? uintmax_t{0} - static_cast<uintmax_t>(value)
                                              : static_cast<uintmax_t>(value);
        char* first = decimalDigitsOf(magnitude, digits_end);
        if (value < 0) *--first = '-';
        if (!put(first, static_cast<size_t>(digits_end - first))) return false;
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const uintmax_t value = unsignedArgument(modifier, args);
        char* first = *p == 'u'   ? decimalDigitsOf(value, digits_end)
                      : *p == 'x' ? hexDigitsOf(value, "0123456789abcdef", digits_end)
                                  : hexDigitsOf(value, "0123456789ABCDEF", digits_end);
        if (!put(first, static_cast<size_t>(digits_end - first))) return false;
        break;
      }
      case 's': {
        if (modifier != Length::kNone) return false;  // %ls and the like
        const char* text = va_arg(*args, const char*);
        if (text == nullptr) return false;  // the C library writes its own marker
        if (!put(text, std::strlen(text))) return false;
        break;
      }
      default:
        return false;
    }
    ++p;
  }
  *out = '\0';
  *length = static_cast<size_t>(out - buffer);
  return true;
}

}  // namespace

bool formatPlainPrintf(char* buffer, size_t capacity, const char* format, va_list args,
                       size_t* length) {
  // Read through a copy of our own, whose address the helpers may take.
  va_list copy;
  va_copy(copy, args);
  const bool done = formatWith(buffer, capacity, format, &copy, length);
  va_end(copy);
  return done;
}

}  // namespace commons
}  // namespace qovix
