// The process globals' parts that need a process of their own: the
// open-file limit (set in forked children) and the order at exit.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/worker_end_report.h"
#include "testing/test_environment.h"

namespace qovix {
namespace rtc {
namespace {

// In a forked child: sets the limits, raises them and answers the soft
// limit it ends with (0 when the limits could not be set). The child only
// makes system calls that are safe after a fork, so the parent's threads do
// not matter.
rlim_t softLimitAfterRaising(rlim_t soft, rlim_t hard) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return 0;
  pid_t child = fork();
  if (child == 0) {
    struct rlimit limit = {soft, hard};
    rlim_t answer = 0;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) {
      raiseOpenFileLimit();
      if (getrlimit(RLIMIT_NOFILE, &limit) == 0) answer = limit.rlim_cur;
    }
    ssize_t written = write(pipe_ends[1], &answer, sizeof(answer));
    _exit(written == static_cast<ssize_t>(sizeof(answer)) ? 0 : 1);
  }
  close(pipe_ends[1]);
  rlim_t answer = 0;
  if (child < 0 || read(pipe_ends[0], &answer, sizeof(answer)) != sizeof(answer)) answer = 0;
  close(pipe_ends[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return answer;
}

TEST(OpenFileLimitTest, RaisedOnlyUpToTheHardLimitAnd4096) {
  struct rlimit current;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &current), 0);
  // A child may lower its hard limit but not raise it past this process's.
  const rlim_t ceiling = current.rlim_max;
  ASSERT_GE(ceiling, 4096u) << "the tests need a hard limit of at least 4096";
  const rlim_t big = std::min<rlim_t>(ceiling, 32768);
  struct Case {
    rlim_t soft;
    rlim_t hard;
    rlim_t expected;
  };
  const Case cases[] = {
      {1024, big, 4096},   // raised to 4096
      {1024, 2048, 2048},  // no further than the hard limit
      {std::min<rlim_t>(big, 8192), big, std::min<rlim_t>(big, 8192)},  // 4096 and up: kept
      {4095, big, 4096},
      {2048, 2048, 2048},  // soft at hard: nothing to do
  };
  for (const Case& c : cases) {
    EXPECT_EQ(softLimitAfterRaising(c.soft, c.hard), c.expected)
        << "soft " << c.soft << ", hard " << c.hard;
  }
}

class AnnouncingCollector : public InertStatsCollector {
 public:
  void stop() override { fprintf(stderr, "collector stopped\n"); }
};

void exitWithGlobalsInitialized() {
  setStatsCollectorMaker([] { return std::make_shared<AnnouncingCollector>(); });
  RtcGlobals& globals = RtcGlobals::instance();
  globals.initialize();
  // A thread that has logged loses its logging state before the exit
  // handlers run; the wind-down still logs from this thread. The folder is
  // the build's, reused by every run.
  std::string log = testing::buildDir() + "/rtc_globals_exit_test/qovixsdk.log";
  commons::getLogger()->open(log.c_str(), commons::kMinLogFileSize);
  commons::log(commons::kLogInfo, "[test] exiting");
  commons::getLogger()->close();
  testing::reportRuntimeWorkerEnds(commons::utilitiesContext()->threadPool.get());
  std::exit(0);
}

TEST(RtcGlobalsExitTest, GlobalsWindDownBeforeTheRuntime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWithGlobalsInitialized(), ::testing::ExitedWithCode(0),
              std::string("collector stopped\n") + testing::kRuntimeWorkerEndLines);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
