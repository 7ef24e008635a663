#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/bandwidth.h"
#include "qovix_universal_transport/zorvat/core/time_delta.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr char kNegative[] = "Check failed: (bits_per_second) >= (0)";
constexpr char kKbps[] = "Check failed: k_bits_per_second < kInfiniteBandwidth / 1000";
constexpr char kBytes[] =
    "Check failed: (bytes) < (static_cast<uint32_t>(kInfiniteBandwidth / (8 * "
    "time::kMilliSecondsPerSecond)))";

TimeDelta Ms(int64_t ms) { return TimeDelta::FromMilliseconds(ms); }

TEST(TimeDeltaTest, CountsMillisecondsAndKnowsInfinite) {
  EXPECT_TRUE(TimeDelta().IsZero());
  EXPECT_EQ(Ms(-1500).ToSeconds(), -1);
  EXPECT_EQ(TimeDelta::Infinite().ToSeconds(), 9223372036854775);
  EXPECT_TRUE(TimeDelta::Infinite().IsInfinite());
  EXPECT_FALSE(Ms(kMax - 1).IsInfinite());
  // Sums are those of the signed count: Infinite is not special, and an
  // overflow wraps instead of being undefined.
  EXPECT_EQ((TimeDelta::Infinite() - Ms(1)).ToMilliseconds(), kMax - 1);
  EXPECT_EQ((TimeDelta::Infinite() + Ms(1)).ToMilliseconds(), kMin);
  EXPECT_LT(Ms(3), Ms(4));
}

// Each conversion with the value it gives and the check line it writes.
TEST(BandwidthTest, ConversionsRoundAndReportAsSpecified) {
  const struct {
    const char* name;
    std::function<int64_t()> compute;
    int64_t expected;
    const char* check;  // Null: no check line.
  } kCases[] = {
      {"kbps at the limit",
       [] { return Bandwidth::FromKBitsPerSecond(9223372036854775).ToBitsPerSecond(); }, kMax,
       kKbps},
      {"kbps below the limit",
       [] { return Bandwidth::FromKBitsPerSecond(9223372036854774).ToBitsPerSecond(); },
       9223372036854774000, nullptr},
      {"kbps far below", [] { return Bandwidth::FromKBitsPerSecond(kMin / 100).ToBitsPerSecond(); },
       kMin, kNegative},
      {"bytes below the limit",
       [] { return Bandwidth::FromBytesAndTimeDelta(1958505085, Ms(1000)).ToBitsPerSecond(); },
       int64_t{1958505085} * 8, nullptr},
      {"bytes at the limit",
       [] { return Bandwidth::FromBytesAndTimeDelta(1958505086, Ms(1000)).ToBitsPerSecond(); },
       int64_t{1958505086} * 8, kBytes},
      {"divide before times 8",
       [] { return Bandwidth::FromBytesAndTimeDelta(1000, Ms(3)).ToBitsPerSecond(); }, 2666664,
       nullptr},
      {"one byte over 3 ms",
       [] { return Bandwidth::FromBytesAndTimeDelta(1, Ms(3)).ToBitsPerSecond(); }, 2664, nullptr},
      {"no bytes", [] { return Bandwidth::FromBytesAndTimeDelta(0, Ms(7)).ToBitsPerSecond(); }, 0,
       nullptr},
      {"zero interval",
       [] { return Bandwidth::FromBytesAndTimeDelta(1500, Ms(0)).ToBitsPerSecond(); }, 0, nullptr},
      {"negative interval",
       [] { return Bandwidth::FromBytesAndTimeDelta(1000, Ms(-1)).ToBitsPerSecond(); }, -8000000,
       kNegative},
      {"over delta, zero",
       [] { return Bandwidth::FromBytesOverDelta(Ms(0), 1500).ToBitsPerSecond(); }, 0, nullptr},
      {"over delta", [] { return Bandwidth::FromBytesOverDelta(Ms(20), 1500).ToBitsPerSecond(); },
       600000, nullptr},
      // bytes × 8 leaves 32 bits here; the product is formed in 64.
      {"over delta, large",
       [] { return Bandwidth::FromBytesOverDelta(Ms(1000), 1u << 30).ToBitsPerSecond(); },
       int64_t{1} << 33, nullptr},
      {"per period", [] { return Bandwidth::FromBitsPerSecond(1000000).ToBytesPerPeriod(Ms(20)); },
       2500, nullptr},
      {"per period truncates first",
       [] { return Bandwidth::FromBitsPerSecond(1000007).ToBytesPerPeriod(Ms(1)); }, 125, nullptr},
      {"per period negative",
       [] { return Bandwidth::FromBitsPerSecond(-9).ToBytesPerPeriod(Ms(1000)); }, -1, kNegative},
      {"per period past 64 bits, quotient fits",
       [] { return Bandwidth::FromBitsPerSecond(kMax).ToBytesPerPeriod(Ms(5000)); }, kMax / 8 * 5,
       nullptr},
      {"per period saturates",
       [] { return Bandwidth::FromBitsPerSecond(kMax).ToBytesPerPeriod(Ms(kMax)); }, kMax, nullptr},
      {"gain truncates",
       [] { return (Bandwidth::FromBitsPerSecond(1000001) * 0.5f).ToBitsPerSecond(); }, 500000,
       nullptr},
      {"gain rounds through float",
       [] { return (Bandwidth::FromBitsPerSecond(16777217) * 1.0f).ToBitsPerSecond(); }, 16777216,
       nullptr},
      {"infinite times one", [] { return (Bandwidth::Infinite() * 1.0f).ToBitsPerSecond(); }, kMax,
       nullptr},
      {"gain past 2^63",
       [] { return (Bandwidth::FromBitsPerSecond(kMax / 2) * 4.0f).ToBitsPerSecond(); }, kMax,
       nullptr},
      {"negative gain",
       [] { return (Bandwidth::FromBitsPerSecond(1000) * -2.0f).ToBitsPerSecond(); }, -2000,
       kNegative},
      {"gain below -2^63", [] { return (Bandwidth::Infinite() * -3.0f).ToBitsPerSecond(); }, kMin,
       kNegative},
      {"NaN gain",
       [] { return (Bandwidth::FromBitsPerSecond(1000) * std::nanf("")).ToBitsPerSecond(); }, 0,
       nullptr},
      {"negative rate", [] { return Bandwidth::FromBitsPerSecond(-1).ToBitsPerSecond(); }, -1,
       kNegative},
      {"kbps out", [] { return Bandwidth::FromBitsPerSecond(-1999).ToKBitsPerSecond(); }, -1,
       kNegative},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    EXPECT_EQ(c.compute(), c.expected);
    const std::string& text = log.text();
    if (c.check != nullptr) {
      EXPECT_NE(text.find(c.check), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("Check failed"), std::string::npos) << text;
    }
  }
}

TEST(BandwidthTest, SumsAreUncheckedAndInfiniteIsPlainMax) {
  testing::LogCapture log;
  const Bandwidth a = Bandwidth::FromBitsPerSecond(100);
  EXPECT_EQ((a - Bandwidth::FromBitsPerSecond(300)).ToBitsPerSecond(), -200);
  EXPECT_TRUE(Bandwidth::Infinite().IsInfinite());
  EXPECT_TRUE(Bandwidth().IsZero());
  EXPECT_LT(a, Bandwidth::Infinite());
  EXPECT_EQ(log.count("Check failed"), 0);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
