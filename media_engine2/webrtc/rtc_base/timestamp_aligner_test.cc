#include "media_engine2/webrtc/rtc_base/timestamp_aligner.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace rtc {
namespace {

// Collects the warnings that the aligner logs.
class WarningSink : public LogLineSink {
 public:
  using LogLineSink::OnLogLine;
  void OnLogLine(const std::string& text, LogSeverity) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

TEST(TimestampAlignerTest, KeepsOutputsIncreasingAndNotAfterSystemTime) {
  TimestampAligner aligner;
  // The first call takes the offset as it is.
  EXPECT_EQ(aligner.AlignTimestamp(1000, 501000), 501000);
  // A camera clock running in step with the system clock.
  EXPECT_EQ(aligner.AlignTimestamp(34000, 534000), 534000);
  // Same system time again: the output cannot go up by 1 ms without passing it.
  WarningSink sink;
  AddLogSink(&sink, LS_WARNING);
  EXPECT_EQ(aligner.AlignTimestamp(33500, 534000), 534000);
  RemoveLogSink(&sink);
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_NE(sink.lines[0].find("too short translated timestamp interval: system time (us) = "
                               "534000, interval (us) = 0"),
            std::string::npos);
}

TEST(TimestampAlignerTest, OutputsAreAtLeastOneMillisecondApart) {
  TimestampAligner aligner;
  EXPECT_EQ(aligner.AlignTimestamp(0, 100000), 100000);
  // Camera time says 0.2 ms later, system time 1.5 ms later.
  EXPECT_EQ(aligner.AlignTimestamp(200, 101500), 101000);
}

TEST(TimestampAlignerTest, LargeJumpRestartsAveraging) {
  TimestampAligner aligner;
  for (int i = 0; i < 5; ++i) aligner.AlignTimestamp(i * 33000, 1000000 + i * 33000);
  // The camera clock jumps by a second: the new offset (5 ms) is taken at once
  // instead of being averaged in, which would push outputs up to the system time.
  EXPECT_EQ(aligner.AlignTimestamp(1165000, 1170000), 1170000);
  EXPECT_EQ(aligner.AlignTimestamp(1198000, 1210000), 1206500);
}

}  // namespace
}  // namespace rtc
