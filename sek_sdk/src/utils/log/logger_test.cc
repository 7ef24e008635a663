#include "sek_sdk/src/utils/log/logger.h"

#include <dirent.h>
#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/log/line_formatter.h"
#include "sek_sdk/src/utils/log/log_stage.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "testing/runtime/logging_thread_hold.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace commons {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// "[MM/DD/YY HH:MM:SS:mmm][digits]"
bool matchesLinePrefix(const std::string& head) {
  const std::string shape = "[00/00/00 00:00:00:000][";
  if (head.size() < shape.size() + 2 || head.back() != ']') return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '0' ? !isdigit(static_cast<unsigned char>(head[i])) : head[i] != shape[i])
      return false;
  }
  for (size_t i = shape.size(); i + 1 < head.size(); ++i) {
    if (!isdigit(static_cast<unsigned char>(head[i]))) return false;
  }
  return true;
}

class RecordingWriter : public ILogWriter {
 public:
  int writeLog(int level, const char* message, uint16_t length) override {
    qovix::commons::MutexLock lock(&mutex);
    lines.emplace_back(level, std::string(message, length));
    return 0;
  }
  qovix::commons::Mutex mutex;
  std::vector<std::pair<int, std::string>> lines;
};

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qovix_logger_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    logger_ = std::make_shared<Logger>();
    setProcessLogger(logger_);
  }
  void TearDown() override {
    setProcessLogger(nullptr);
    logger_.reset();
    spdlog::shutdown();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void openLogger(uint32_t size = kDefaultLogFileSize) {
    logger_->open((dir_ + "/logs/qovixsdk.log").c_str(), size);
    ASSERT_TRUE(logger_->enabled());
  }
  // Closes the logger and waits until spdlog's thread has written every line.
  void drain() {
    logger_->close();
    spdlog::shutdown();
  }
  std::string mainFile() { return readFile(dir_ + "/logs/qovixsdk.log"); }
  std::string apiFile() { return readFile(dir_ + "/logs/qovixapi.log"); }

  std::string dir_;
  std::shared_ptr<Logger> logger_;
};

TEST_F(LoggerTest, NothingIsWrittenBeforeOpen) {
  log(kLogInfo, "early line %d", 1);
  EXPECT_FALSE(shouldLog(kLogInfo));
  EXPECT_EQ(setLogFilter(0xFFFF), kLogNotOpen);
  EXPECT_EQ(setLogFileSize(256), kLogNotOpen);
  EXPECT_EQ(flushLog(), kLogNotOpen);
  openLogger();
  drain();
  EXPECT_EQ(mainFile().find("early line"), std::string::npos);
}

TEST_F(LoggerTest, NoLoggerInstalledGivesNotOpen) {
  setProcessLogger(nullptr);
  EXPECT_EQ(setLogFile("/tmp/x/qovixsdk.log", 0), kLogNotOpen);
  EXPECT_EQ(setLogFilter(1), kLogNotOpen);
  EXPECT_EQ(getLogFolder(), "");
  EXPECT_FALSE(shouldLog(kLogInfo));
  log(kLogError, "goes nowhere");
}

TEST_F(LoggerTest, LineFormatAndLevelLetters) {
  openLogger();
  EXPECT_EQ(getLogFolder(), dir_ + "/logs");
  log(kLogInfo, "[ap] get-ap-address %s %u", "x", 7u);
  log(kLogWarning, "warn line");
  log(kLogError, "error line");
  log(kLogFatal, "fatal line");
  log(kLogStatistics, "stats line");
  drain();
  std::string text = mainFile();
  // [MM/DD/YY HH:MM:SS:mmm][thread][I]:text
  size_t end = text.find("[I]:[ap] get-ap-address x 7\n");
  ASSERT_NE(end, std::string::npos) << text;
  size_t start = text.rfind('\n', end);
  std::string head = text.substr(start == std::string::npos ? 0 : start + 1,
                                 end - (start == std::string::npos ? 0 : start + 1));
  EXPECT_TRUE(matchesLinePrefix(head)) << head;
  EXPECT_NE(text.find("[W]:warn line"), std::string::npos);
  EXPECT_NE(text.find("[E]:error line"), std::string::npos);
  EXPECT_NE(text.find("[C]:fatal line"), std::string::npos);
  EXPECT_NE(text.find("[I]:stats line"), std::string::npos);
}

TEST_F(LoggerTest, ApiTracesGoOnlyToApiFileAndWriter) {
  openLogger();
  RecordingWriter writer;
  ASSERT_EQ(logger_->setLogWriter(&writer), kLogOk);
  std::vector<std::string> callback_lines;
  ASSERT_EQ(logger_->setLogCallback([&](const char* t) { callback_lines.push_back(t); }), kLogOk);
  ASSERT_EQ(setLogFilter(0xFFFF), kLogOk);
  EXPECT_EQ(logger_->filter(), 0xFFEFu);
  log(kLogApiTrace, "(%.8llu):int f() f(this:%p, %s)", 1ull, static_cast<void*>(nullptr), "a");
  log(kLogInfo, "ordinary line");
  log(kLogDebug, "debug line");
  drain();
  std::string main_text = mainFile();
  std::string api_text = apiFile();
  EXPECT_EQ(main_text.find("(00000001)"), std::string::npos);
  EXPECT_NE(main_text.find("ordinary line"), std::string::npos);
  EXPECT_NE(main_text.find("[D]:debug line"), std::string::npos);
  EXPECT_NE(api_text.find("(00000001):int f()"), std::string::npos);
  EXPECT_EQ(api_text.find("ordinary line"), std::string::npos);
  ASSERT_EQ(writer.lines.size(), 1u);
  EXPECT_EQ(writer.lines[0].first, 0);
  EXPECT_EQ(writer.lines[0].second.rfind("(00000001)", 0), 0u);
  EXPECT_EQ(callback_lines.size(), 1u);
}

TEST_F(LoggerTest, WriterGetsReducedLevelAndNeverDebug) {
  openLogger();
  RecordingWriter writer;
  logger_->setLogWriter(&writer);
  ASSERT_EQ(setLogFilter(0xFFFF), kLogOk);
  // Lines carrying the API bit plus a severity reach the writer with that severity.
  log(kLogApiTrace | kLogError, "e");
  log(kLogApiTrace | kLogFatal | kLogInfo, "f");
  log(kLogApiTrace | kLogDebug, "d");
  logger_->setLogWriter(nullptr);
  log(kLogApiTrace, "after removal");
  ASSERT_EQ(writer.lines.size(), 2u);
  EXPECT_EQ(writer.lines[0].first, 4);
  EXPECT_EQ(writer.lines[1].first, 8);
  drain();
}

TEST_F(LoggerTest, FilterDropsLevelsFromMainFile) {
  openLogger();
  ASSERT_EQ(setLogFilter(logLevelToFilter(1)), kLogOk);
  log(kLogDebug, "debug gone");
  log(kLogStatistics, "stats gone");
  log(kLogVideoDetail, "video gone");
  log(kLogInfo, "info kept");
  log(kLogFatal, "fatal kept");
  drain();
  std::string text = mainFile();
  EXPECT_EQ(text.find("gone"), std::string::npos);
  EXPECT_NE(text.find("info kept"), std::string::npos);
  EXPECT_NE(text.find("fatal kept"), std::string::npos);
}

TEST_F(LoggerTest, ShouldLogComparesNumerically) {
  openLogger();
  setLogFilter(0x08);
  EXPECT_TRUE(shouldLog(kLogFatal));
  EXPECT_TRUE(shouldLog(kLogInfo));
  EXPECT_FALSE(shouldLog(kLogDebug));
  setLogFilter(0x80000001u);
  EXPECT_FALSE(shouldLog(kLogInfo));
  drain();
}

TEST(LogLevelToFilterTest, Table) {
  const std::pair<uint32_t, uint32_t> cases[] = {{1, 0x0F}, {2, 0x0E}, {4, 0x0C}, {8, 0x08},
                                                 {0, 0},    {3, 0},    {16, 0}};
  for (const auto& c : cases) EXPECT_EQ(logLevelToFilter(c.first), c.second) << c.first;
}

// Fills the main file past its limit and checks rotation into two older files
// with the clamped size, and the API file allowing twice as much.
TEST_F(LoggerTest, SizesAreClampedAndFilesRotate) {
  openLogger();
  ASSERT_EQ(setLogFileSize(0), kLogOk);  // clamps to 128 KB
  std::string payload(1000, 'x');
  for (int i = 0; i < 400; ++i) {
    log(kLogInfo, "%s", payload.c_str());
    log(kLogApiTrace, "%s", payload.c_str());
  }
  drain();
  const std::string base = dir_ + "/logs/";
  ASSERT_TRUE(exists(base + "qovixsdk.1.log"));
  ASSERT_TRUE(exists(base + "qovixsdk.2.log"));
  EXPECT_FALSE(exists(base + "qovixsdk.3.log"));
  struct stat st;
  ASSERT_EQ(stat((base + "qovixsdk.1.log").c_str(), &st), 0);
  EXPECT_LE(st.st_size, 131072);
  EXPECT_GT(st.st_size, 131072 - 2000);
  ASSERT_EQ(stat((base + "qovixapi.1.log").c_str(), &st), 0);
  EXPECT_LE(st.st_size, 262144);
  EXPECT_GT(st.st_size, 262144 - 2000);
}

TEST_F(LoggerTest, SetLogFileWithEmptyPathOnlyChangesSize) {
  openLogger();
  EXPECT_EQ(setLogFile("", 1000000), kLogOk);
  EXPECT_EQ(getLogFolder(), dir_ + "/logs");
  drain();
}

TEST_F(LoggerTest, UncreatableFolderFails) {
  openLogger();
  std::string blocker = dir_ + "/file";
  std::ofstream(blocker) << "x";
  EXPECT_EQ(setLogFile((blocker + "/sub/qovixsdk.log").c_str(), 0), kLogInvalidArgument);
  log(kLogInfo, "dropped silently");
  drain();
}

TEST_F(LoggerTest, OpenWithUncreatableFolderStaysDisabled) {
  std::string blocker = dir_ + "/file";
  std::ofstream(blocker) << "x";
  logger_->open((blocker + "/qovixsdk.log").c_str(), 0);
  EXPECT_FALSE(logger_->enabled());
  logger_->open(nullptr, 0);
  EXPECT_FALSE(logger_->enabled());
}

TEST_F(LoggerTest, LongLinesAreWrittenWhole) {
  openLogger(4 * 1024 * 1024);
  std::string big(100000, 'q');
  log(kLogInfo, "%s|end", big.c_str());
  drain();
  EXPECT_NE(mainFile().find(big + "|end"), std::string::npos);
}

TEST_F(LoggerTest, CloseResetsFilterAndReopenCreatesNewFiles) {
  openLogger();
  setLogFilter(0x1);
  logger_->close();
  EXPECT_EQ(logger_->filter(), kDefaultLogFilter);
  EXPECT_EQ(setLogFilter(1), kLogNotOpen);
  log(kLogInfo, "while closed");
  openLogger();
  log(kLogInfo, "after reopen");
  drain();
  std::string text = mainFile();
  EXPECT_EQ(text.find("while closed"), std::string::npos);
  EXPECT_NE(text.find("after reopen"), std::string::npos);
}

TEST_F(LoggerTest, ConcurrentLoggingAndSettings) {
  openLogger(4 * 1024 * 1024);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) log(kLogInfo, "thread %d line %d", t, i);
    });
  }
  threads.emplace_back([] {
    for (int i = 0; i < 50; ++i) {
      setLogFilter(i % 2 ? 0xFFFF : kDefaultLogFilter);
      shouldLog(kLogDebug);
    }
  });
  for (auto& th : threads) th.join();
  drain();
  EXPECT_NE(mainFile().find("thread 3 line 499"), std::string::npos);
}

// Byte for byte what spdlog's pattern gives, across second, minute, day and
// year changes, backwards in time and for every level letter.
TEST(LogLineFormatterTest, WritesWhatSpdlogsPatternWrites) {
  using std::chrono::milliseconds;
  spdlog::pattern_formatter reference("[%D %H:%M:%S:%e][%t][%L]:%v",
                                      spdlog::pattern_time_type::local);
  LogLineFormatter ours;
  // 1999-12-31 23:59:59 UTC: the year's last digits change in every zone
  // within a day of it.
  const auto base = std::chrono::system_clock::from_time_t(946684799);
  struct Case {
    int64_t offset_ms;
    spdlog::level::level_enum level;
    size_t thread;
    const char* text;
  };
  const Case cases[] = {
      {0, spdlog::level::info, 4711, "[ap] get-ap-address 1.2.3.4"},
      {999, spdlog::level::warn, 1, ""},
      {1000, spdlog::level::err, 0, "next second"},
      {1001, spdlog::level::critical, std::numeric_limits<size_t>::max(), "same second"},
      {61042, spdlog::level::debug, 7, "a minute on"},
      {12 * 3600 * 1000 + 5, spdlog::level::trace, 7, "half a day on"},
      {-86400 * 1000, spdlog::level::off, 7, "a day back"},
      {1000, spdlog::level::info, 7, "back where it was"},
      // Before 1970 the milliseconds are negative and written as the
      // pattern writes them.
      {-946684799LL * 1000 - 1500, spdlog::level::info, 7, "before 1970"},
  };
  for (const Case& c : cases) {
    spdlog::details::log_msg msg(base + milliseconds(c.offset_ms), spdlog::source_loc{}, "SDK0",
                                 c.level, c.text);
    msg.thread_id = c.thread;
    spdlog::memory_buf_t expected;
    spdlog::memory_buf_t actual;
    reference.format(msg, expected);
    ours.format(msg, actual);
    EXPECT_EQ(std::string(actual.data(), actual.size()),
              std::string(expected.data(), expected.size()))
        << c.text;
  }
}

// Whoever reads the files next (a log upload) finds every line logged
// before the call in them, with the logger still open: without the wait the
// last lines sit in the logging thread's queue or the file's buffer, and a
// file just opened is still empty.
TEST_F(LoggerTest, FlushAndWaitLeavesEveryEarlierLineInTheFiles) {
  EXPECT_EQ(flushLogAndWait(qovix::testing::kWaitLimitMs), kLogNotOpen);
  openLogger();
  ASSERT_EQ(setLogFilter(0xFFFF), kLogOk);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string main_line = "main line of round " + std::to_string(round);
    const std::string api_line = "api line of round " + std::to_string(round);
    log(kLogInfo, "%s", main_line.c_str());
    log(kLogApiTrace, "%s", api_line.c_str());
    ASSERT_EQ(flushLogAndWait(qovix::testing::kWaitLimitMs), kLogOk);
    EXPECT_NE(mainFile().find(main_line + "\n"), std::string::npos) << mainFile();
    EXPECT_NE(apiFile().find(api_line + "\n"), std::string::npos) << apiFile();
  }
  // A file that cannot be written is told, as flushLog() tells it.
  ASSERT_EQ(mkdir((dir_ + "/logs/taken").c_str(), 0770), 0);
  EXPECT_EQ(setLogFile((dir_ + "/logs/taken").c_str(), 0), kLogInvalidArgument);
  EXPECT_EQ(flushLogAndWait(qovix::testing::kWaitLimitMs), kLogFlushFailed);
  drain();
}

// A file name taken by a folder: spdlog cannot open the file, which fails
// like a folder that cannot be created instead of throwing at the caller.
TEST_F(LoggerTest, UnopenableFileFails) {
  openLogger();
  ASSERT_EQ(mkdir((dir_ + "/logs/taken").c_str(), 0770), 0);
  EXPECT_EQ(setLogFile((dir_ + "/logs/taken").c_str(), 0), kLogInvalidArgument);
  log(kLogInfo, "dropped silently");
  EXPECT_EQ(flushLog(), kLogFlushFailed);
  drain();
}

// A thread that logged once and then stays idle keeps no file open after
// close: what it remembers of the logger does not keep the sinks alive.
TEST_F(LoggerTest, IdleLoggingThreadKeepsNoFileOpen) {
  openLogger();
  std::promise<void> logged;
  std::promise<void> finish;
  std::thread idle([&] {
    log(kLogInfo, "from a thread that then waits");
    logged.set_value();
    finish.get_future().wait();
  });
  logged.get_future().wait();
  drain();
  const std::string file = dir_ + "/logs/qovixsdk.log";
  std::vector<std::string> open_files;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(fds)) {
      char target[4096];
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
      if (length > 0) open_files.emplace_back(target, static_cast<size_t>(length));
    }
    closedir(fds);
  }
  finish.set_value();
  idle.join();
  for (const std::string& open_file : open_files) EXPECT_NE(open_file, file);
  EXPECT_NE(mainFile().find("from a thread that then waits"), std::string::npos);
}

// The next line of the same thread follows a change of filter at once.
TEST_F(LoggerTest, FilterChangeAppliesToTheNextLine) {
  openLogger();
  log(kLogDebug, "debug before");
  ASSERT_EQ(setLogFilter(0xFFFF), kLogOk);
  log(kLogDebug, "debug after");
  ASSERT_EQ(setLogFilter(kLogError), kLogOk);
  log(kLogInfo, "info after");
  drain();
  std::string text = mainFile();
  EXPECT_EQ(text.find("debug before"), std::string::npos);
  EXPECT_NE(text.find("debug after"), std::string::npos);
  EXPECT_EQ(text.find("info after"), std::string::npos);
}

// Lines reach the logging thread in batches, yet each keeps its thread and
// its place: lines of several threads, past several fill marks, in both
// files; a fatal line and the lines before it are queued at once; a line
// with nothing after it arrives without a flush.
TEST_F(LoggerTest, BatchedLinesKeepTheirThreadOrderAndUrgency) {
  openLogger();
  ASSERT_EQ(setLogFilter(0xFFFF), kLogOk);
  constexpr int kThreads = 3;
  constexpr int kLines = 1200;  // 3,600 lines: past the stage's fill mark (512) seven times
  std::vector<size_t> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ids] {
      ids[t] = spdlog::details::os::thread_id();
      for (int i = 0; i < kLines; ++i) {
        log(i % 2 == 0 ? kLogInfo : kLogApiTrace, "thread %d line %d", t, i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  {
    qovix::testing::LoggingThreadHold hold;
    log(kLogInfo, "before the fatal line");
    log(kLogFatal, "the fatal line");
    // Both already wait in the held thread's queue, the fatal line last.
    EXPECT_GE(spdlog::thread_pool()->queue_size(), 2u);
  }
  log(kLogInfo, "a line on its own");
  // No flush, no close: the stage's timer hands it on and spdlog's periodic
  // flush writes it (kWaitLimit only ends a broken run).
  auto give_up = std::chrono::steady_clock::now() + qovix::testing::kWaitLimit;
  while (mainFile().find("a line on its own") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(mainFile().find("a line on its own"), std::string::npos);
  drain();
  const std::string main = mainFile();
  const std::string api = apiFile();
  for (int t = 0; t < kThreads; ++t) {
    size_t main_at = 0;
    size_t api_at = 0;
    for (int i = 0; i < kLines; ++i) {
      const std::string& text = i % 2 == 0 ? main : api;
      size_t& from = i % 2 == 0 ? main_at : api_at;
      const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
      size_t at = text.find("]:" + line, from);
      ASSERT_NE(at, std::string::npos) << line;
      size_t head = text.rfind("\n[", at);
      head = head == std::string::npos ? 0 : head + 1;
      // "[date time][thread id][L]:text": the caller's thread, not the stage's.
      EXPECT_NE(text.substr(head, at - head).find("][" + std::to_string(ids[t]) + "]["),
                std::string::npos)
          << line;
      from = at + 1;
    }
  }
  size_t before = main.find("before the fatal line");
  ASSERT_NE(before, std::string::npos);
  EXPECT_LT(before, main.find("the fatal line"));
}

// Lines the full logging queue dropped are reported in the main file, with
// their number, whether or not anything is logged after them.
class LoggerDropTest : public LoggerTest {
 protected:
  static constexpr int kQueue = 64;

  // A small queue to fill, and no periodic flush: every queued message is a
  // line of the test.
  void openWithSmallQueue() {
    spdlog::init_thread_pool(kQueue, 1);
    openLogger();
    spdlog::flush_every(std::chrono::seconds(0));
  }

  // Logs `count` lines "line <n>" from `first` while the logging thread is
  // held: all but the last kQueue of them are dropped. Returns once the
  // logging thread took the rest (what is queued before would drop more).
  static void overflow(uint32_t level, int first, int count) {
    {
      qovix::testing::LoggingThreadHold hold;
      for (int i = first; i < first + count; ++i) log(level, "line %d", i);
      // Into the held thread's queue, all of them.
      drainLogStage();
    }
    qovix::testing::waitForLoggingThread();
  }

  // Logs lines from `first` to `last` (inclusive) a queue's worth at a time,
  // each time waiting until the logging thread took them: none is dropped.
  static void logWithoutDrops(int first, int last) {
    for (int i = first; i <= last; ++i) {
      log(kLogInfo, "line %d", i);
      if ((i - first) % (kQueue / 2) == kQueue / 2 - 1) waitForLines();
    }
    waitForLines();
  }

  // Returns once the logging thread has taken every line logged before.
  static void waitForLines() {
    drainLogStage();
    qovix::testing::waitForLoggingThread();
  }

  // Where each "[log] N lines dropped" notice lies in `text`, by N.
  static std::vector<std::pair<int, size_t>> notices(const std::string& text) {
    std::vector<std::pair<int, size_t>> found;
    const std::string head = "[W]:[log] ";
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
      int lines = atoi(text.c_str() + at + head.size());
      EXPECT_NE(text.find(" lines dropped: logging queue overflow\n", at), std::string::npos);
      found.emplace_back(lines, at);
    }
    return found;
  }

  static bool hasLine(const std::string& text, int n) {
    return text.find("]:line " + std::to_string(n) + "\n") != std::string::npos;
  }
};

TEST_F(LoggerDropTest, DropsAreReportedWhileLoggingGoesOn) {
  openWithSmallQueue();
  overflow(kLogInfo, 0, kQueue + 10);
  // Enough lines afterwards for the periodic check to see the drops.
  logWithoutDrops(kQueue + 10, 1500);
  drain();
  std::string text = mainFile();
  auto found = notices(text);
  ASSERT_EQ(found.size(), 1u) << text.substr(0, 2000);
  EXPECT_EQ(found[0].first, 10);
  // Reported by the check, not by the flush of close: lines follow it.
  EXPECT_LT(found[0].second, text.find("]:line 1500\n"));
  // The oldest waiting lines went.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(hasLine(text, i)) << i;
  for (int i = 10; i <= 1500; ++i) ASSERT_TRUE(hasLine(text, i)) << i;
}

// Drops with no line after them in the main file: the last lines themselves,
// or API traces that go only to their own file.
TEST_F(LoggerDropTest, DropsAfterTheLastLineAreReported) {
  struct Case {
    const char* name;
    uint32_t level;
    bool close;  // else flushLog(), and the logger stays open
  };
  const Case cases[] = {
      {"main lines, close", kLogInfo, true},
      {"main lines, flushLog", kLogInfo, false},
      {"API traces, close", kLogApiTrace, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openWithSmallQueue();
    overflow(c.level, 0, kQueue + 7);
    if (!c.close) {
      ASSERT_EQ(flushLog(), kLogOk);
      qovix::testing::waitForLoggingThread();
    }
    drain();
    auto found = notices(mainFile());
    ASSERT_EQ(found.size(), 1u) << mainFile();
    EXPECT_EQ(found[0].first, 7);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "/logs'").c_str()), 0);
  }
}

// Without any call into the logger: spdlog's flush every second reports them.
TEST_F(LoggerDropTest, PeriodicFlushReportsDrops) {
  openWithSmallQueue();
  overflow(kLogInfo, 0, kQueue + 3);
  spdlog::flush_every(std::chrono::seconds(1));
  // Waits for the notice itself; kWaitLimit only ends a broken run.
  auto give_up = std::chrono::steady_clock::now() + qovix::testing::kWaitLimit;
  while (notices(mainFile()).empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  drain();
  auto found = notices(mainFile());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, 3);
}

TEST(LogSinkSetTest, IdsAreUniqueAndDuplicatesRefused) {
  LogSinkSet set;
  auto a = std::make_shared<LogSink>();
  auto b = std::make_shared<LogSink>();
  int64_t ia = set.add(a, 1);
  int64_t ib = set.add(b, 1);
  EXPECT_GT(ia, 0);
  EXPECT_GT(ib, 0);
  EXPECT_NE(ia, ib);
  EXPECT_EQ(set.add(a, 2), -1);
  EXPECT_EQ(set.add(nullptr, 2), -1);
  set.setFileName(0, "x");
  EXPECT_EQ(lastLogStatus(), kLogInvalidArgument);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
