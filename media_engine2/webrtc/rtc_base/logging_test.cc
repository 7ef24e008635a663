#include "media_engine2/webrtc/rtc_base/logging.h"

#include <android/log.h>

#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/platform_thread.h"
#include "platform/android/liblog/log_capture.h"

namespace rtc {
namespace {

struct SinkLine {
  std::string text;
  LogSeverity severity;
};

// Keeps the lines it gets through the default three-argument form.
class RecordingSink : public LogLineSink {
 public:
  using LogLineSink::OnLogLine;
  void OnLogLine(const std::string& text, LogSeverity severity) override {
    ScopedMutexLock lock(&mutex_);
    lines_.push_back({text, severity});
  }
  std::vector<SinkLine> lines() {
    ScopedMutexLock lock(&mutex_);
    return lines_;
  }

 private:
  Mutex mutex_;
  std::vector<SinkLine> lines_;
};

// Also keeps the tag of the three-argument form.
class TaggedSink : public RecordingSink {
 public:
  using RecordingSink::OnLogLine;
  void OnLogLine(const std::string& text, LogSeverity severity, const char* tag) override {
    tags.push_back(tag);
    RecordingSink::OnLogLine(text, severity);
  }
  std::vector<std::string> tags;
};

struct AndroidLine {
  int prio;
  std::string tag;
  std::string text;
};

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogToStderr(false);
    qovix::platform::setAndroidLogHook(
        [this](int prio, const std::string& tag, const std::string& text) {
          ScopedMutexLock lock(&android_mutex_);
          android_.push_back({prio, tag, text});
        },
        /*quiet=*/true);
  }
  void TearDown() override {
    qovix::platform::clearAndroidLogHook();
    SetDebugOutputSeverity(LS_NONE);
    SetLogThreadIds(false);
    SetLogTimestamps(false);
    SetLogToStderr(true);
  }
  std::vector<AndroidLine> android() {
    ScopedMutexLock lock(&android_mutex_);
    return android_;
  }

 private:
  Mutex android_mutex_;
  std::vector<AndroidLine> android_;
};

int CountCalls(int* calls) { return ++*calls; }

TEST_F(LoggingTest, NothingIsBuiltWithoutAnyTaker) {
  int calls = 0;
  EXPECT_FALSE(LogIsOnAt(LS_ERROR));
  RTC_LOG(LS_ERROR) << CountCalls(&calls);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(android().empty());
}

TEST_F(LoggingTest, SinkGetsTaggedLineWithFileBaseNameAndLine) {
  RecordingSink sink;
  AddLogSink(&sink, LS_VERBOSE);
  const int line = __LINE__ + 1;
  RTC_LOG(LS_INFO) << "a" << 1 << " " << 2.5 << " " << -3LL << " " << 7u << " " << std::string("s")
                   << 'c' << " " << 18446744073709551615ull << " " << true;
  RemoveLogSink(&sink);
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_EQ(sink.lines()[0].text, "logging_test.cc: (line " + std::to_string(line) +
                                      "): a1 2.5 -3 7 sc 18446744073709551615 1\n");
  EXPECT_EQ(sink.lines()[0].severity, LS_INFO);
  EXPECT_TRUE(android().empty());
}

TEST_F(LoggingTest, OverallThresholdFollowsSinksAndDebugOutput) {
  RecordingSink verbose;
  RecordingSink never_added;
  EXPECT_FALSE(LogIsOnAt(LS_VERBOSE));
  AddLogSink(&verbose, LS_VERBOSE);
  EXPECT_TRUE(LogIsOnAt(LS_VERBOSE));
  EXPECT_TRUE(LogMessage::LoggableVerbose());
  EXPECT_FALSE(LogIsOnAt(LS_SENSITIVE));
  RemoveLogSink(&never_added);
  EXPECT_TRUE(LogIsOnAt(LS_VERBOSE));
  RemoveLogSink(&verbose);
  EXPECT_FALSE(LogIsOnAt(LS_ERROR));
  SetDebugOutputSeverity(LS_WARNING);
  EXPECT_FALSE(LogIsOnInfo());
  EXPECT_TRUE(LogIsOnWarning());
  EXPECT_TRUE(LogIsOnError());
}

TEST_F(LoggingTest, SinksGetOnlyLinesAtOrAboveTheirThresholdInOrder) {
  TaggedSink warnings;
  TaggedSink everything;
  AddLogSink(&warnings, LS_WARNING);
  AddLogSink(&everything, LS_VERBOSE);
  RTC_LOG(LS_VERBOSE) << "v";
  RTC_LOG(LS_WARNING) << "w";
  RTC_LOG_TAG(LS_ERROR, "MyTag") << "e";
  RTC_LOG_TAG(LS_INFO, nullptr) << "i";
  RemoveLogSink(&warnings);
  RemoveLogSink(&everything);
  ASSERT_EQ(everything.lines().size(), 4u);
  ASSERT_EQ(warnings.lines().size(), 2u);
  EXPECT_EQ(warnings.tags, (std::vector<std::string>{"logging_test.cc", "MyTag"}));
  EXPECT_EQ(everything.tags[3], "libjingle");
  // A line without file has no "(line" prefix.
  EXPECT_EQ(everything.lines()[2].text, "e\n");
  EXPECT_EQ(everything.lines()[3].text, "i\n");
}

TEST_F(LoggingTest, ErrorCodesAreAppendedWithTheirText) {
  RecordingSink sink;
  AddLogSink(&sink, LS_VERBOSE);
  RTC_LOG_ERRNO_EX(LS_ERROR, 2) << "open failed";
  { LogMessage(__FILE__, 1, LS_ERROR, static_cast<LogErrorContext>(2), 255).stream() << "x"; }
  RemoveLogSink(&sink);
  ASSERT_EQ(sink.lines().size(), 2u);
  const std::string errno_line = sink.lines()[0].text;
  const std::string errno_tail = "open failed : [0x00000002] No such file or directory\n";
  ASSERT_GE(errno_line.size(), errno_tail.size());
  EXPECT_EQ(errno_line.substr(errno_line.size() - errno_tail.size()), errno_tail);
  EXPECT_EQ(sink.lines()[1].text, "logging_test.cc: (line 1): x : [0x000000FF]\n");
}

TEST_F(LoggingTest, DirectOutputIsCutIntoChunksOf964Bytes) {
  SetDebugOutputSeverity(LS_INFO);
  RTC_LOG_TAG(LS_INFO, "t") << std::string(963, 'x');  // 964 bytes with the newline
  RTC_LOG_TAG(LS_INFO, "t") << std::string(964, 'y');  // 965 bytes
  const std::vector<AndroidLine> lines = android();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, std::string(963, 'x') + "\n");
  EXPECT_EQ(lines[0].tag, "t");
  EXPECT_EQ(lines[0].prio, ANDROID_LOG_INFO);
  EXPECT_EQ(lines[1].text, "[1/2] " + std::string(964, 'y'));
  EXPECT_EQ(lines[2].text, "[2/2] \n");
}

TEST_F(LoggingTest, DirectOutputPriorities) {
  SetDebugOutputSeverity(LS_SENSITIVE);
  RTC_LOG_TAG(LS_SENSITIVE, "t") << "secret";
  RTC_LOG_TAG(LS_VERBOSE, "t") << "v";
  RTC_LOG_TAG(LS_INFO, "t") << "i";
  RTC_LOG_TAG(LS_WARNING, "t") << "w";
  RTC_LOG_TAG(LS_ERROR, "t") << "e";
  const std::vector<AndroidLine> lines = android();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "SENSITIVE");
  const int expected[] = {ANDROID_LOG_INFO, ANDROID_LOG_VERBOSE, ANDROID_LOG_INFO, ANDROID_LOG_WARN,
                          ANDROID_LOG_ERROR};
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].prio, expected[i]) << i;
}

TEST_F(LoggingTest, TimestampAndThreadIdPrefixes) {
  RecordingSink sink;
  AddLogSink(&sink, LS_VERBOSE);
  SetLogTimestamps(true);
  SetLogThreadIds(true);
  RTC_LOG_TAG(LS_INFO, "t") << "x";
  RemoveLogSink(&sink);
  ASSERT_EQ(sink.lines().size(), 1u);
  // "t: [SSS:mmm] [tid] x\n": seconds at least 3 digits wide, milliseconds 3.
  const std::string text = sink.lines()[0].text;
  const size_t colon = text.find(':', 4);
  ASSERT_EQ(text.substr(0, 4), "t: [");
  ASSERT_NE(colon, std::string::npos);
  EXPECT_GE(colon - 4, 3u);
  for (size_t i = 4; i < colon + 4; ++i) {
    if (i != colon) {
      EXPECT_TRUE(isdigit(static_cast<unsigned char>(text[i]))) << text;
    }
  }
  EXPECT_EQ(text.substr(colon + 4), "] [" + std::to_string(ThreadKernelId()) + "] x\n");
}

TEST_F(LoggingTest, StatementWithoutMetadataProducesNothing) {
  RecordingSink sink;
  AddLogSink(&sink, LS_VERBOSE);
  static const log_internal::LogArgKind kKinds[] = {log_internal::LogArgKind::kInt,
                                                    log_internal::LogArgKind::kEnd};
  log_internal::LogStatement(kKinds, 5);
  RemoveLogSink(&sink);
  EXPECT_TRUE(sink.lines().empty());
}

TEST_F(LoggingTest, ThreadsLogWholeLines) {
  RecordingSink sink;
  AddLogSink(&sink, LS_VERBOSE);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) RTC_LOG_TAG(LS_INFO, "t") << "thread " << t << " line " << i;
    });
  }
  for (std::thread& thread : threads) thread.join();
  RemoveLogSink(&sink);
  std::set<std::string> expected;
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 100; ++i) {
      expected.insert("t: thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
    }
  }
  std::set<std::string> seen;
  for (const SinkLine& line : sink.lines()) seen.insert(line.text);
  EXPECT_EQ(sink.lines().size(), 400u);
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace rtc
