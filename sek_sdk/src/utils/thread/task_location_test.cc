#include "sek_sdk/src/utils/thread/task_location.h"

#include <ucontext.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace commons {
namespace {

int64_t now() { return static_cast<int64_t>(tickMs()); }

TEST(LocationTest, TextFormOffWorkers) {
  Location location("a.cpp", 12);
  EXPECT_STREQ(location.threadName(), "ExternalThread");
  EXPECT_EQ(locationText(location), "[ExternalThread] a.cpp (12) ");
  EXPECT_LE(location.createdMs(), now());
  EXPECT_GT(location.createdMs(), now() - 1000);
}

TEST(LocationTest, HereLeavesOutTheSourceTreePrefix) {
  Location here = QOVIX_FROM_HERE;
  EXPECT_STREQ(here.file(), "sek_sdk/src/utils/thread/task_location_test.cc");
}

TEST(LocationTest, MovedFromIsEmptied) {
  Location source("a.cpp", 12);
  Location target(std::move(source));
  EXPECT_EQ(source.line(), -1);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.createdMs(), -1);
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(target.line(), 12);
  Location assigned;
  assigned = std::move(target);
  EXPECT_EQ(target.line(), -1);  // NOLINT(bugprone-use-after-move)
  EXPECT_STREQ(assigned.file(), "a.cpp");
}

TEST(TaskHistoryTest, KeepsTheLastFivePosts) {
  TaskHistory history;
  EXPECT_EQ(history.historyText(), "");
  for (int line = 1; line <= 6; ++line) history.recordPosted(Location("f.cc", line));
  auto recent = history.recentTasks();
  ASSERT_EQ(recent.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(recent[i].line(), i + 2);
  EXPECT_EQ(history.historyText(),
            "[ExternalThread] f.cc (2) \n[ExternalThread] f.cc (3) \n[ExternalThread] f.cc (4) \n"
            "[ExternalThread] f.cc (5) \n[ExternalThread] f.cc (6) \n");
}

std::vector<int64_t> durations(const std::vector<TaskHistory::Timed>& list) {
  std::vector<int64_t> out;
  for (const auto& entry : list) out.push_back(entry.second);
  return out;
}

TEST(TaskHistoryTest, SlowestKeepsTheThreeLongestIncludingEqualOnes) {
  TaskHistory history;
  const int64_t samples[] = {30, 10, 20, 25};
  for (int64_t ms : samples)
    history.recordDurations(Location("f.cc", static_cast<int>(ms)), ms, ms * 2);
  EXPECT_EQ(durations(history.slowestByExecuteTime()), (std::vector<int64_t>{20, 25, 30}));
  EXPECT_EQ(durations(history.slowestByOverallTime()), (std::vector<int64_t>{40, 50, 60}));
  // A second task as slow as the slowest displaces the fastest and is kept:
  // no sample is lost to the duplicate.
  history.recordDurations(Location("g.cc", 99), 30, 60);
  auto execute = history.slowestByExecuteTime();
  EXPECT_EQ(durations(execute), (std::vector<int64_t>{25, 30, 30}));
  EXPECT_STREQ(execute[2].first.file(), "g.cc");
  EXPECT_EQ(durations(history.slowestByOverallTime()), (std::vector<int64_t>{50, 60, 60}));
  history.recordDurations(Location("f.cc", 5), 5, 5);
  EXPECT_EQ(durations(history.slowestByExecuteTime()), (std::vector<int64_t>{25, 30, 30}));
}

TEST(TaskTraceTest, RecordsDurationsAndReportsOnlyLongTasks) {
  testing::LogCapture capture;
  TaskHistory history;
  { TaskTrace quick(Location("quick.cc", 3, "Poster", now() - 30), &history, false); }
  { TaskTrace slow(Location("dir/slow.cc", 7, "Poster", now() - 60), &history, true); }
  auto overall = history.slowestByOverallTime();
  ASSERT_EQ(overall.size(), 2u);
  EXPECT_GE(overall[1].second, 60);
  EXPECT_STREQ(overall[1].first.file(), "dir/slow.cc");
  const std::string& text = capture.text();
  EXPECT_EQ(capture.count("(long time task)"), 1) << text;
  EXPECT_NE(text.find("[BW]: (long time task) [Poster ==> ExternalThread] slow.cc:7: pickup time "),
            std::string::npos)
      << text;
}

TEST(TaskTraceTest, EachThreadReportsThreeLongTasksThenOneNotice) {
  testing::LogCapture capture;
  std::thread fresh([] {
    for (int i = 0; i < 5; ++i)
      TaskTrace trace(Location("x.cc", i, "Poster", now() - 100), nullptr, false);
  });
  fresh.join();
  EXPECT_EQ(capture.count("(long time task) [Poster --> ExternalThread]"), 4);
  EXPECT_EQ(capture.count("(ignore to avoid too many logs)"), 1);
  EXPECT_NE(capture.text().find("x.cc:3: "), std::string::npos);
  EXPECT_EQ(capture.text().find("x.cc:4: "), std::string::npos);
}

TEST(CrashRoutinesTest, DumpPathNeedsALogFolderAndKeepsItsId) {
  {
    std::shared_ptr<Logger> none = getLogger();
    setProcessLogger(nullptr);
    EXPECT_EQ(crashDumpPath(), "");
    setProcessLogger(none);
  }
  testing::LogCapture capture;
  std::string path = crashDumpPath();
  std::string prefix = capture.folder() + "/";
  ASSERT_EQ(path.compare(0, prefix.size(), prefix), 0) << path;
  std::string id = path.substr(prefix.size());
  ASSERT_EQ(id.size(), 32u + 4u) << path;
  EXPECT_EQ(id.substr(32), ".dmp");
  for (char c : id.substr(0, 32)) EXPECT_TRUE(isdigit(c) || (c >= 'A' && c <= 'F')) << id;
  EXPECT_EQ(crashDumpPath(), path);
}

TEST(CrashRoutinesTest, ModuleRangeHoldsTheRuntimeCode) {
  uintptr_t start = 0, end = 0;
  ASSERT_TRUE(moduleCodeRange(&start, &end));
  auto code = reinterpret_cast<uintptr_t>(&crashDumpPath);
  EXPECT_LE(start, code);
  EXPECT_LT(code, end);
}

TEST(CrashRoutinesTest, ProgramCounterIsTheFull64BitInstructionPointer) {
  EXPECT_EQ(crashProgramCounter(nullptr), 0);
  ucontext_t context;
  memset(&context, 0, sizeof(context));
  context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(0x00007fff12345678LL);
  EXPECT_EQ(crashProgramCounter(&context), 0x00007fff12345678LL);
}

__attribute__((noinline)) int dumpAtDepth(int depth, std::ostringstream* out) {
  if (depth == 0) {
    dumpCrashFrames(*out);
    return 0;
  }
  int result = dumpAtDepth(depth - 1, out);
  asm volatile("" ::: "memory");  // keeps the call from becoming a jump
  return result + 1;
}

int countLines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

TEST(CrashRoutinesTest, FramesAreNumberedAndCappedAt64) {
  std::ostringstream deep;
  EXPECT_EQ(dumpAtDepth(80, &deep), 80);
  EXPECT_EQ(countLines(deep.str()), 64);
  EXPECT_EQ(deep.str().find("[crash_frame]: 0: "), 0u);
  EXPECT_NE(deep.str().find("\n[crash_frame]: 63: "), std::string::npos);
  EXPECT_EQ(deep.str().find("[crash_frame]: 64: "), std::string::npos);

  std::ostringstream shallow;
  dumpAtDepth(0, &shallow);
  EXPECT_GT(countLines(shallow.str()), 1);
  EXPECT_LT(countLines(shallow.str()), 64);
  std::istringstream lines(shallow.str());
  std::string line;
  for (int i = 0; std::getline(lines, line); ++i) {
    std::string head = "[crash_frame]: " + std::to_string(i) + ": ";
    ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
    EXPECT_GT(line.size(), head.size()) << line;
  }
}

}  // namespace
}  // namespace commons
}  // namespace qovix
