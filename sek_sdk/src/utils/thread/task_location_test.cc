#include "sek_sdk/src/utils/thread/task_location.h"

#include <time.h>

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

int64_t coarseNow() {
  timespec ts = {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The reading at a task's end is never older than the coarse clock read
// before it (so it lags the precise clock by one coarse step at most, however
// long the thread was preempted), never goes back, and a precise reading is
// taken afresh.
TEST(TaskClockTest, NeverLagsTheCoarseClockNorGoesBack) {
  int64_t last = taskClockMs();
  const int64_t start = now();
  // Long enough for the coarse clock to move several times.
  while (now() - start < 30) {
    const int64_t coarse = coarseNow();
    const int64_t reading = taskClockMs();
    EXPECT_GE(reading, last);
    EXPECT_GE(reading, coarse);
    EXPECT_LE(reading, now());
    last = reading;
  }
  const int64_t before = now();
  EXPECT_GE(preciseTaskClockMs(), before);
  EXPECT_GE(taskClockMs(), before);
}

TEST(TaskTraceTest, RecordsDurationsAndReportsOnlyLongTasks) {
  testing::LogCapture capture;
  TaskHistory history;
  // A fresh thread: each thread reports only its first few long tasks.
  std::thread fresh([&history] {
    { TaskTrace quick(Location("quick.cc", 3, "Poster", now() - 30), &history, false); }
    { TaskTrace slow(Location("dir/slow.cc", 7, "Poster", now() - 60), &history, true); }
  });
  fresh.join();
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

}  // namespace
}  // namespace commons
}  // namespace qovix
