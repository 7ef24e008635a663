#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"
#include "media_engine2/webrtc/rtc_base/platform_file.h"
#include "media_engine2/webrtc/rtc_base/string_builder.h"
#include "media_engine2/webrtc/rtc_base/string_to_number.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace rtc {
namespace {

TEST(StringBuilderTest, CutsSilentlyAndAlwaysTerminates) {
  char buffer[8];
  StringBuilder text(buffer, sizeof(buffer));
  EXPECT_STREQ(text.str(), "");
  text.AppendText("123456789");
  EXPECT_STREQ(text.str(), "1234567");
  EXPECT_EQ(text.size(), 7u);
  text.AppendChar('x').AppendInt(5).AppendFormat("%s", "more");
  EXPECT_STREQ(text.str(), "1234567");
  EXPECT_EQ(text.size(), 7u);
}

TEST(StringBuilderTest, AppendsNumbersAndFormats) {
  char buffer[64];
  StringBuilder text(buffer, sizeof(buffer));
  text.AppendInt(-12).AppendChar(' ').AppendUnsigned(4294967295u).AppendChar(' ');
  text.AppendInt64(-9223372036854775807LL).AppendString(std::string(" s", 2));
  text.AppendFormat(" [0x%08X]", 255u).AppendText(nullptr);
  EXPECT_STREQ(text.str(), "-12 4294967295 -9223372036854775807 s [0x000000FF]");
  EXPECT_EQ(text.size(), strlen(text.str()));

  char small[6];
  StringBuilder cut(small, sizeof(small));
  cut.AppendText("ab").AppendFormat("%d", 123456);
  EXPECT_STREQ(cut.str(), "ab123");
  EXPECT_EQ(cut.size(), 5u);
}

TEST(StringBuilderTest, FormatBoundedAndIntToText) {
  char buffer[5];
  EXPECT_EQ(FormatBounded(buffer, sizeof(buffer), "%d", 42), 2u);
  EXPECT_STREQ(buffer, "42");
  EXPECT_EQ(FormatBounded(buffer, sizeof(buffer), "%s", "abcdefgh"), 4u);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(IntToText(0), "0");
}

TEST(StringToInt64Test, WholeTextOnly) {
  struct Case {
    const char* text;
    int base;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {"-12", 10, true, -12},
      {"0", 10, true, 0},
      {"9223372036854775807", 10, true, 9223372036854775807LL},
      {"9223372036854775808", 10, false, 0},
      {" 12", 10, false, 0},
      {"+12", 10, false, 0},
      {"12x", 10, false, 0},
      {"", 10, false, 0},
      {"-", 10, false, 0},
      {"0ff", 16, true, 255},
      {"ff", 16, false, 0},
  };
  for (const Case& c : cases) {
    const absl::optional<int64_t> value = StringToInt64(c.text, c.base);
    EXPECT_EQ(value.has_value(), c.ok) << c.text;
    if (value) {
      EXPECT_EQ(*value, c.value) << c.text;
    }
  }
  EXPECT_FALSE(
      StringToInt64(std::string("1\0"
                                "2",
                                3)));
}

TEST(ClockTest, UnitsAgreeAndNeverGoBack) {
  const int64_t ns = ClockNowNanos();
  const int64_t us = ClockNowMicros();
  const int64_t ms = ClockNowMillis();
  EXPECT_LE(ns / 1000, us);
  EXPECT_LE(us / 1000, ms);
  EXPECT_GE(ClockNowMillis(), ms);
  EXPECT_GE(ClockMillisAfter(50), ms + 50);
  EXPECT_EQ(ClockDiff(10, 25), -15);
  const int64_t wall_us = WallClockMicros();
  EXPECT_GT(wall_us, int64_t{1600000000} * 1000000);
  EXPECT_NEAR(static_cast<double>(WallClockMillis()), static_cast<double>(wall_us / 1000), 1000.0);
}

class EngineFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/engine_file_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/dump.bin";
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string ReadBack() {
    std::string content;
    FILE* f = fopen(path_.c_str(), "rb");
    if (f == nullptr) return content;
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) content.append(chunk, n);
    fclose(f);
    return content;
  }
  std::string dir_;
  std::string path_;
};

TEST_F(EngineFileTest, WritesSeeksAndClosesOnce) {
  EngineFile file(EngineFile::Create(path_.c_str()));
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Write(reinterpret_cast<const uint8_t*>(""), 0), 0u);
  EXPECT_EQ(file.Write(reinterpret_cast<const uint8_t*>("hello world"), 11), 11u);
  EXPECT_TRUE(file.Seek(6));
  EXPECT_EQ(file.Write(reinterpret_cast<const uint8_t*>("WORLD"), 5), 5u);
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadBack(), "hello WORLD");

  // Creating again truncates.
  EngineFile again(EngineFile::Create(path_.c_str()));
  ASSERT_TRUE(again.IsOpen());
  EngineFile moved(std::move(again));
  EXPECT_FALSE(again.IsOpen());  // NOLINT: the moved-from file is closed
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_TRUE(moved.Close());
  EXPECT_EQ(ReadBack(), "");
}

TEST_F(EngineFileTest, StreamsAndDescriptors) {
  const int fd = EngineFile::Create(path_.c_str());
  ASSERT_GE(fd, 0);
  FILE* stream = EngineFile::OpenStream(fd, "wb");
  ASSERT_NE(stream, nullptr);
  fputs("RIFF", stream);
  fclose(stream);
  EXPECT_EQ(ReadBack(), "RIFF");
  EXPECT_EQ(EngineFile::Create("/nonexistent-dir/x"), -1);
  EXPECT_FALSE(EngineFile::CloseDescriptor(-1));
  const int other = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_TRUE(EngineFile::CloseDescriptor(other));
}

struct TraceRecord {
  char phase;
  std::string name;
};
std::vector<TraceRecord>* g_trace_records = nullptr;
const unsigned char kEnabled = 1;
const unsigned char* EnableOnlyWebrtc(const char* category) {
  static const unsigned char kDisabled = 0;
  return strcmp(category, "webrtc") == 0 ? &kEnabled : &kDisabled;
}
void RecordTrace(char phase, const unsigned char*, const char* name, unsigned long long, int,
                 const char**, const unsigned char*, const unsigned long long*, unsigned char) {
  g_trace_records->push_back({phase, name});
}

TEST(TraceEventTest, RecordsNothingWithoutHooks) {
  EXPECT_EQ(*TraceCategoryEnabled("webrtc"), 0);
  { ScopedTraceEvent trace("webrtc", "Idle"); }

  std::vector<TraceRecord> records;
  g_trace_records = &records;
  SetupTraceHooks(&EnableOnlyWebrtc, &RecordTrace);
  { ScopedTraceEvent trace("webrtc", "Span"); }
  { ScopedTraceEvent trace("other", "Ignored"); }
  SetupTraceHooks(nullptr, nullptr);
  { ScopedTraceEvent trace("webrtc", "After"); }
  g_trace_records = nullptr;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].phase, 'B');
  EXPECT_EQ(records[0].name, "Span");
  EXPECT_EQ(records[1].phase, 'E');
}

class BitBufferDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(BitBufferDeathTest, CurrentOffsetNeedsBothOutputs) {
  const uint8_t bytes[1] = {};
  BitBuffer buffer(bytes, 1);
  size_t offset = 0;
  EXPECT_DEATH(buffer.CurrentOffset(nullptr, &offset), "out_byte_offset != nullptr");
  EXPECT_DEATH(buffer.CurrentOffset(&offset, nullptr), "out_bit_offset != nullptr");
}

}  // namespace
}  // namespace rtc
