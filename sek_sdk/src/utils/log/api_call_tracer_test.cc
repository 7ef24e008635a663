#include "sek_sdk/src/utils/log/api_call_tracer.h"

#include <atomic>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace commons {
namespace {

using qovix::testing::LogCapture;

constexpr char kPublishVideo[] =
    "virtual int qovix::rtc::LocalUserImpl::publishVideo(qovix_refptr<qovix::rtc::"
    "ILocalVideoTrack>)";

std::string pointerText(const void* p) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", p);
  return text;
}

// The API file's lines without their "[date][thread][I]:" heads.
std::vector<std::string> traceLines(const std::string& api_text) {
  std::vector<std::string> lines;
  std::istringstream in(api_text);
  for (std::string line; std::getline(in, line);) {
    size_t head = line.find("]:");
    lines.push_back(head == std::string::npos ? line : line.substr(head + 2));
  }
  return lines;
}

TEST(ApiCallTracerTest, ShortNamesAreCutOutOfPrettyFunctions) {
  const struct {
    const char* pretty;
    const char* name;
  } cases[] = {
      {kPublishVideo, "LocalUserImpl::publishVideo"},
      {"void A::B::C::d()", "C::d"},
      {"virtual int Foo::bar(int)", "virtual int Foo::bar"},
      {"int foo(int)", "int foo"},
      {"no parentheses at all", "no parentheses at all"},
      {"(", ""},
      {"::x::y(", "x::y"},
      // An unnamed namespace, as clang and gcc write it.
      {"void qovix::(anonymous namespace)::entry(int)", "(anonymous namespace)::entry"},
      {"void qovix::{anonymous}::entry(int)", "{anonymous}::entry"},
      {"void (anonymous namespace)::Api::entry(int)", "Api::entry"},
      {"(anonymous namespace)", "(anonymous namespace)"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApiCallTracer::shortFunctionName(c.pretty), c.name) << c.pretty;
  }
}

TEST(ApiCallTracerTest, LineForms) {
  LogCapture capture;
  int object = 0;
  const std::string self = pointerText(&object);
  const std::string track = pointerText(&self);
  ApiCallTracer::setNextSequenceForTesting(0);
  { ApiCallTracer t(kPublishVideo, &object, "track:%p", static_cast<const void*>(&self)); }
  { ApiCallTracer t("int foo(int)", nullptr, nullptr); }
  { ApiCallTracer t("void A::B::C::d()", &object, "%s", ""); }
  ApiCallTracer::setNextSequenceForTesting(123456789);
  {
    ApiCallTracer t("virtual void qovix::rtc::MediaPlayerKitImpl::onMetaData(const void *, int)",
                    ApiCallbackTarget{"onMetaData"}, &object, "size:%d", 12);
    EXPECT_EQ(t.sequence(), 123456789u);
  }
  std::vector<std::string> lines = traceLines(capture.apiText());
  const std::vector<std::string> expected = {
      "(00000000): LocalUserImpl::publishVideo(this:" + self + ", track:" + track + ")",
      "(00000001): int foo(this:" + pointerText(nullptr) + ", void)",
      "(00000002): C::d(this:" + self + ", void)",
      "(123456789): MediaPlayerKitImpl::onMetaData->onMetaData(this:" + self + ", size:12)",
  };
  EXPECT_EQ(lines, expected);
  // Only the API file has them.
  EXPECT_EQ(capture.text().find("publishVideo"), std::string::npos);
}

TEST(ApiCallTracerTest, NestedCallsAreIndentedOnTheirThread) {
  LogCapture capture;
  ApiCallTracer::setNextSequenceForTesting(10);
  {
    ApiCallTracer outer("void qovix::Api::outer()", nullptr, nullptr);
    EXPECT_EQ(ApiCallTracer::depthForTesting(), 1);
    {
      ApiCallTracer inner("void qovix::Api::inner()", nullptr, nullptr);
      ApiCallTracer innermost("void qovix::Api::innermost()", nullptr, nullptr);
      EXPECT_EQ(ApiCallTracer::depthForTesting(), 3);
    }
  }
  EXPECT_EQ(ApiCallTracer::depthForTesting(), 0);
  { ApiCallTracer next("void qovix::Api::next()", nullptr, nullptr); }
  std::vector<std::string> lines = traceLines(capture.apiText());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 24), "(00000010): Api::outer(t");
  EXPECT_EQ(lines[1].substr(0, 26), "(00000011):   Api::inner(t");
  EXPECT_EQ(lines[2].substr(0, 31), "(00000012):     Api::innermost(");
  EXPECT_EQ(lines[3].substr(0, 23), "(00000013): Api::next(t");
}

TEST(ApiCallTracerTest, WithoutAnOpenLoggerNumbersAndNestingStillMove) {
  ApiCallTracer::setNextSequenceForTesting(50);
  {
    // No logger installed: nothing is written, yet numbers are drawn.
    ApiCallTracer a("void qovix::Api::a()", nullptr, "%s", "unseen");
    ApiCallTracer b("void qovix::Api::b()", nullptr, nullptr);
    EXPECT_EQ(b.sequence(), 51u);
    EXPECT_EQ(ApiCallTracer::depthForTesting(), 2);
  }
  EXPECT_EQ(ApiCallTracer::depthForTesting(), 0);
  LogCapture capture;
  { ApiCallTracer c("void qovix::Api::c()", nullptr, nullptr); }
  std::vector<std::string> lines = traceLines(capture.apiText());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 20), "(00000052): Api::c(t");
}

void highRateEntry(int frame) { QOVIX_API_TRACE_LIMITED(nullptr, "frame:%d", frame); }

TEST(ApiCallTracerTest, HighRateEntryPointsTraceTheirFirstCallsOnly) {
  LogCapture capture;
  for (int frame = 0; frame < 6; ++frame) highRateEntry(frame);
  EXPECT_EQ(ApiCallTracer::depthForTesting(), 0);
  std::vector<std::string> lines = traceLines(capture.apiText());
  ASSERT_EQ(lines.size(), 3u);
  const std::string null_object = pointerText(nullptr);
  EXPECT_NE(lines[0].find("highRateEntry(this:" + null_object + ", frame:0)"), std::string::npos);
  EXPECT_NE(lines[1].find(", frame:1)"), std::string::npos);
  EXPECT_NE(lines[2].find(", ... (ignore to avoid too many logs))"), std::string::npos);
}

std::atomic<uint32_t> g_callback_calls{0};
void highRateCallback(int frame) {
  QOVIX_API_TRACE_CALLBACK_LIMITED(&g_callback_calls, 4, "onFrame", nullptr, "frame:%d", frame);
}

// A high-rate callback traces as many calls in full as it names, then one
// note; the counter stops there.
TEST(ApiCallTracerTest, HighRateCallbacksTraceTheirLimitThenANote) {
  LogCapture capture;
  for (int frame = 0; frame < 7; ++frame) highRateCallback(frame);
  EXPECT_EQ(g_callback_calls.load(), 5u);
  std::vector<std::string> lines = traceLines(capture.apiText());
  ASSERT_EQ(lines.size(), 5u);
  for (int frame = 0; frame < 4; ++frame) {
    EXPECT_NE(lines[static_cast<size_t>(frame)].find(
                  "highRateCallback->onFrame(this:" + pointerText(nullptr) +
                  ", frame:" + std::to_string(frame) + ")"),
              std::string::npos)
        << lines[static_cast<size_t>(frame)];
  }
  EXPECT_NE(lines[4].find("highRateCallback->onFrame(this:" + pointerText(nullptr) +
                          ", ... (ignore to avoid too many logs))"),
            std::string::npos)
      << lines[4];
}

TEST(ApiCallTracerTest, ArgumentsAreRedactedAndCut) {
  LogCapture capture;
  const std::string huge(10000, 'x');
  {
    ApiCallTracer t("int qovix::Api::joinChannel(const char*)", nullptr, "token:%s, url:%s, pwd=%d",
                    "006secretsecret99", "rtmps://user:pw@live.example.com/app/streamKey?sign=1",
                    1234);
  }
  { ApiCallTracer t("int qovix::Api::huge(const char*)", nullptr, "info:%s", huge.c_str()); }
  std::vector<std::string> lines = traceLines(capture.apiText());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(", token:0****9, url:rtmps://live.example.com/app/****, pwd=****)"),
            std::string::npos)
      << lines[0];
  size_t start = lines[1].find(", info:") + 2;
  EXPECT_EQ(lines[1].size() - start - 1, 4096u);
  EXPECT_EQ(lines[1].back(), ')');
}

// Run under ThreadSanitizer: numbers are unique across threads and nesting
// is per thread.
TEST(ApiCallTracerTest, ThreadsDrawDistinctNumbersAndNestOnTheirOwn) {
  LogCapture capture;
  constexpr int kCalls = 200;
  std::vector<uint64_t> numbers[2];
  std::vector<std::thread> threads;
  for (auto& mine : numbers) {
    threads.emplace_back([&mine] {
      for (int i = 0; i < kCalls; ++i) {
        ApiCallTracer outer("void qovix::Api::outer()", nullptr, "i:%d", i);
        ApiCallTracer inner("void qovix::Api::inner()", nullptr, nullptr);
        mine.push_back(outer.sequence());
        mine.push_back(inner.sequence());
        if (ApiCallTracer::depthForTesting() != 2) ADD_FAILURE() << "depth on this thread";
      }
      if (ApiCallTracer::depthForTesting() != 0) ADD_FAILURE() << "depth after the calls";
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint64_t> distinct(numbers[0].begin(), numbers[0].end());
  distinct.insert(numbers[1].begin(), numbers[1].end());
  EXPECT_EQ(distinct.size(), 4u * kCalls);
  int outer_lines = 0;
  int inner_lines = 0;
  for (const std::string& line : traceLines(capture.apiText())) {
    if (line.find("): Api::outer(") != std::string::npos) ++outer_lines;
    if (line.find("):   Api::inner(") != std::string::npos) ++inner_lines;
  }
  EXPECT_EQ(outer_lines, 2 * kCalls);
  EXPECT_EQ(inner_lines, 2 * kCalls);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
