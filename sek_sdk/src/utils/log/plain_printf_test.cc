#include "sek_sdk/src/utils/log/plain_printf.h"

#include <sys/types.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "gtest/gtest.h"

namespace qovix {
namespace commons {
namespace {

// What formatPlainPrintf writes ("<declined>" when it declines) and what
// vsnprintf writes for the same call.
struct Both {
  std::string plain;
  std::string libc;
};

Both formatBoth(size_t capacity, const char* format, ...) {
  Both both;
  std::string buffer(capacity, '\x7f');
  va_list args;
  va_start(args, format);
  size_t length = 0;
  if (formatPlainPrintf(&buffer[0], capacity, format, args, &length)) {
    // The NUL is written too, and nothing past it.
    EXPECT_EQ(buffer[length], '\0') << format;
    if (length + 1 < capacity) {
      EXPECT_EQ(buffer[length + 1], '\x7f') << format;
    }
    both.plain = buffer.substr(0, length);
  } else {
    both.plain = "<declined>";
  }
  // The plain attempt left the arguments where they were.
  char libc[512];
  vsnprintf(libc, sizeof(libc), format, args);
  both.libc = libc;
  va_end(args);
  return both;
}

TEST(PlainPrintfTest, WritesWhatVsnprintfWritesForEachConversionAndLength) {
  const ptrdiff_t minus = -5;
  const Both cases[] = {
      formatBoth(512, "[bench] line %d of the benchmark with %s", 42, "text"),
      formatBoth(512, "no conversion at all"),
      formatBoth(512, "%d %d %d %i", 0, -1, INT_MIN, INT_MAX),
      formatBoth(512, "%u %u %x %X", 0u, UINT_MAX, 0xdeadbeefu, 0xdeadbeefu),
      formatBoth(512, "%hhd %hhu %hd %hu", 300, 300, 70000, 70000),
      formatBoth(512, "%hhx %hx %hhX", -1, -1, 0x1ab),
      formatBoth(512, "%ld %lu %lx", LONG_MIN, ULONG_MAX, 0x123456789abcdefUL),
      formatBoth(512, "%lld %llu %llX", LLONG_MIN, ULLONG_MAX, 0xfedcba9876543210ULL),
      formatBoth(512, "%zu %zd %zx", SIZE_MAX, static_cast<ssize_t>(-7), size_t{255}),
      formatBoth(512, "%jd %ju %td %tu", INTMAX_MIN, UINTMAX_MAX, minus, minus),
      formatBoth(512, "100%% %s%%%s", "", "x"),
      formatBoth(512, "%s|%s|%s", "a", "bc", "def"),
      formatBoth(512, "%d%s%u", 1, "-", 2u),
  };
  for (const Both& c : cases) EXPECT_EQ(c.plain, c.libc);
}

TEST(PlainPrintfTest, DeclinesWhatItDoesNotWriteAndWhatDoesNotFit) {
  int count = 0;
  const Both declined[] = {
      formatBoth(512, "%5d", 1),
      formatBoth(512, "%-3d|", 1),
      formatBoth(512, "%05u", 1u),
      formatBoth(512, "%+d", 1),
      formatBoth(512, "% d", 1),
      formatBoth(512, "%#x", 1u),
      formatBoth(512, "%.3s", "abcdef"),
      formatBoth(512, "%*d", 4, 1),
      formatBoth(512, "%c", 'a'),
      formatBoth(512, "%p", &count),
      formatBoth(512, "%f", 1.5),
      formatBoth(512, "%.8llu", 1ULL),
      formatBoth(512, "%s", static_cast<const char*>(nullptr)),
      formatBoth(512, "%ls", L"wide"),
      formatBoth(512, "%o", 8u),
      formatBoth(512, "%Lf", 1.0L),
      formatBoth(512, "ends with %"),
  };
  for (const Both& c : declined) EXPECT_EQ(c.plain, "<declined>") << c.libc;
  // A text needs its length and the NUL.
  EXPECT_EQ(formatBoth(6, "%s", "abcde").plain, "abcde");
  EXPECT_EQ(formatBoth(5, "%s", "abcde").plain, "<declined>");
  EXPECT_EQ(formatBoth(4, "abc%d", 1).plain, "<declined>");
  EXPECT_EQ(formatBoth(5, "abc%d", 1).plain, "abc1");
  EXPECT_EQ(formatBoth(3, "a%%b").plain, "<declined>");
  EXPECT_EQ(formatBoth(0, "").plain, "<declined>");
}

// Random lines of literal text and conversions with values from the edges of
// each type: the same text as vsnprintf every time.
TEST(PlainPrintfTest, RandomLinesMatchVsnprintf) {
  std::mt19937_64 random(20261219);
  const long long edges[] = {0,         1,       -1,          9,       10,       -10,
                             127,       128,     255,         256,     -129,     32767,
                             65535,     65536,   INT_MAX,     INT_MIN, UINT_MAX, LLONG_MAX,
                             LLONG_MIN, 1000000, 4294967296LL};
  const char* const words[] = {"", "a", "text with spaces", "[tag]", "100%"};
  for (int round = 0; round < 2000; ++round) {
    // Up to four conversions; each line is formatted by one call per shape.
    const int kind = static_cast<int>(random() % 8);
    const long long value = edges[random() % (sizeof(edges) / sizeof(edges[0]))];
    const char* word = words[random() % (sizeof(words) / sizeof(words[0]))];
    Both both;
    switch (kind) {
      case 0:
        both = formatBoth(512, "x%dy%sz", static_cast<int>(value), word);
        break;
      case 1:
        both = formatBoth(512, "%u/%x/%X", static_cast<unsigned>(value),
                          static_cast<unsigned>(value), static_cast<unsigned>(value));
        break;
      case 2:
        both = formatBoth(512, "%lld %llu %llx", value, static_cast<unsigned long long>(value),
                          static_cast<unsigned long long>(value));
        break;
      case 3:
        both =
            formatBoth(512, "%hd %hu %hhd %hhu", static_cast<int>(value), static_cast<int>(value),
                       static_cast<int>(value), static_cast<int>(value));
        break;
      case 4:
        both =
            formatBoth(512, "%ld|%lu", static_cast<long>(value), static_cast<unsigned long>(value));
        break;
      case 5:
        both = formatBoth(512, "%zu %zd", static_cast<size_t>(value), static_cast<ssize_t>(value));
        break;
      case 6:
        both = formatBoth(512, "%s%%%s", word, word);
        break;
      default:
        // Small buffers: the text fits or the call is declined, never cut.
        both = formatBoth(1 + random() % 24, "%s=%d", word, static_cast<int>(value));
        if (both.plain == "<declined>") continue;
        break;
    }
    ASSERT_EQ(both.plain, both.libc) << "round " << round;
  }
}

}  // namespace
}  // namespace commons
}  // namespace qovix
