#include "sek_sdk/src/utils/thread/crash_handler.h"

#include <alloca.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/thread/crash_frames.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace commons {
namespace {

struct ChildResult {
  int status = 0;
  std::string path;
  std::string bytes;
};

// Runs `body` in a forked child with the crash handler installed over the
// default actions (so a sanitizer's own handler does not take the crash
// first) and returns how the child ended and what it left in its record file.
ChildResult runCrashingChild(const std::string& folder, const std::function<void()>& before,
                             const std::function<void()>& body) {
  ChildResult result;
  result.path = folder + "/" + crashId() + kCrashRecordSuffix;
  pid_t child = fork();
  if (child == 0) {
    for (int signal : {SIGABRT, SIGFPE, SIGILL, SIGSEGV, SIGTERM}) ::signal(signal, SIG_DFL);
    if (before) before();
    if (!openCrashRecordFile(folder)) _exit(90);
    installCrashHandlers();
    body();
    _exit(91);
  }
  EXPECT_GT(child, 0);
  EXPECT_EQ(waitpid(child, &result.status, 0), child);
  std::ifstream in(result.path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  result.bytes = all.str();
  return result;
}

bool readBlock(const ChildResult& result, CrashRecordBlock* block) {
  if (result.bytes.size() < sizeof(CrashRecordBlock)) return false;
  memcpy(block, result.bytes.data(), sizeof(CrashRecordBlock));
  return memcmp(block->magic, kCrashRecordMagic, sizeof(block->magic)) == 0 &&
         block->size == sizeof(CrashRecordBlock);
}

std::vector<std::string> reportLines(const ChildResult& result) {
  std::vector<std::string> lines;
  if (result.bytes.size() <= sizeof(CrashRecordBlock)) return lines;
  std::istringstream text(result.bytes.substr(sizeof(CrashRecordBlock)));
  std::string line;
  while (std::getline(text, line)) lines.push_back(line);
  return lines;
}

int countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  int count = 0;
  for (const std::string& line : lines)
    count += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
  return count;
}

// An unmapped address that the sanitizers do not check as a null store.
volatile uintptr_t g_unmapped_address = 64;
__attribute__((noinline)) void writeToUnmapped() {
  *reinterpret_cast<volatile int*>(g_unmapped_address) = 1;
}

volatile bool g_stack_is_endless = true;
__attribute__((noinline)) int recurseForever(int depth) {
  volatile char* frame = static_cast<volatile char*>(alloca(4096));
  frame[0] = static_cast<char>(depth);
  if (!g_stack_is_endless) return depth;
  return recurseForever(depth + 1) + frame[0];
}

// Code outside the library's mapping: an anonymous page holding ud2, asked
// for at `hint` (the kernel may put it elsewhere); its address is written to
// the file `where` when one is given.
void runForeignCode(uintptr_t hint = 0, const std::string* where = nullptr) {
  void* page = mmap(reinterpret_cast<void*>(hint), 4096, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) _exit(92);
  if (where != nullptr) std::ofstream(*where) << reinterpret_cast<uintptr_t>(page);
  static const unsigned char kUd2[] = {0x0f, 0x0b};
  memcpy(page, kUd2, sizeof(kUd2));
  if (mprotect(page, 4096, PROT_READ | PROT_EXEC) != 0) _exit(93);
  reinterpret_cast<void (*)()>(page)();
}

class CrashHandlerTest : public ::testing::Test {
 protected:
  testing::ScopedTempDir dir_{"qovix_crash"};
};

TEST_F(CrashHandlerTest, FaultsAreReportedAndEndTheProcessAsBefore) {
  struct Case {
    const char* name;
    std::function<void()> body;
    int signal;
    uint32_t inModule;
  } cases[] = {
      {"null write in the library", writeToUnmapped, SIGSEGV, 1},
      {"foreign code", [] { runForeignCode(); }, SIGILL, 0},
      {"stack overflow", [] { recurseForever(0); }, SIGSEGV, 1},
  };
  uintptr_t begin = 0, end = 0;
  ASSERT_TRUE(moduleCodeRange(&begin, &end));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult result = runCrashingChild(dir_.path(), nullptr, c.body);
    ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
    EXPECT_EQ(WTERMSIG(result.status), c.signal);
    CrashRecordBlock block;
    ASSERT_TRUE(readBlock(result, &block)) << result.bytes.size();
    EXPECT_EQ(block.kind, kCrashKindSignal);
    EXPECT_EQ(block.signal, c.signal);
    EXPECT_EQ(block.inModule, c.inModule);
    EXPECT_EQ(block.loadAddrBegin, begin);
    EXPECT_EQ(block.loadAddrEnd, end);
    EXPECT_EQ(block.crashAddr > begin && block.crashAddr < end, c.inModule == 1);
    EXPECT_EQ(std::string(block.crashId), crashId());
    EXPECT_GT(block.crashTs, 1600000000000u);
    EXPECT_GT(block.frameCount, 0u);

    std::vector<std::string> lines = reportLines(result);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "=== crash(signal " + std::to_string(c.signal) + ") ===");
    size_t frames = block.frameCount;
    ASSERT_EQ(lines.size(), 1 + frames + 3);
    for (size_t i = 0; i < frames; ++i) {
      EXPECT_EQ(lines[1 + i].rfind("[crash_frame]: " + std::to_string(i) + ": 0x", 0), 0u)
          << lines[1 + i];
    }
    EXPECT_EQ(lines[1 + frames],
              "[crash_info]: crash in qovix module: " + std::to_string(c.inModule));
    EXPECT_EQ(lines[2 + frames].rfind("[sys_info]: Total CPU number: ", 0), 0u);
    EXPECT_NE(lines[2 + frames], "[sys_info]: Total CPU number: 0");
    EXPECT_EQ(lines[3 + frames].rfind("[sys_info]: Memory used by this process: ", 0), 0u);
  }
}

// A 32-bit process keeps its libraries above 2 GiB: their addresses must not
// come out sign-extended (0xffffffffe0000000 for 0xe0000000).
TEST_F(CrashHandlerTest, CrashAddressAboveTwoGibIsKeptAsItIs) {
  const std::string where = dir_.path() + "/page";
  ChildResult result =
      runCrashingChild(dir_.path(), nullptr, [&where] { runForeignCode(0xe0000000u, &where); });
  ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
  EXPECT_EQ(WTERMSIG(result.status), SIGILL);
  uint64_t page = 0;
  std::ifstream(where) >> page;
  ASSERT_NE(page, 0u);
  if (sizeof(uintptr_t) == 4) {
    EXPECT_GE(page, 0x80000000u) << "not where the sign matters";
  }
  CrashRecordBlock block;
  ASSERT_TRUE(readBlock(result, &block)) << result.bytes.size();
  EXPECT_EQ(block.crashAddr, page);
  EXPECT_EQ(block.inModule, 0u);
}

TEST_F(CrashHandlerTest, TerminateIsReportedAndAbortsThroughTheDefaultAction) {
  ChildResult result = runCrashingChild(dir_.path(), nullptr, [] { std::terminate(); });
  ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
  EXPECT_EQ(WTERMSIG(result.status), SIGABRT);
  CrashRecordBlock block;
  ASSERT_TRUE(readBlock(result, &block));
  EXPECT_EQ(block.kind, kCrashKindTerminate);
  EXPECT_EQ(block.inModule, 0u);
  EXPECT_EQ(block.crashAddr, 0u);
  std::vector<std::string> lines = reportLines(result);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "=== crash(std::terminate) ===");
  // abort() reached the default action, not a second report.
  EXPECT_EQ(countPrefix(lines, "=== crash("), 1);
}

TEST_F(CrashHandlerTest, SigtermIsNotCaughtAndLeavesNoReport) {
  ChildResult result = runCrashingChild(dir_.path(), nullptr, [] { raise(SIGTERM); });
  ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
  EXPECT_EQ(WTERMSIG(result.status), SIGTERM);
  EXPECT_EQ(result.bytes.size(), 0u);
}

int g_previous_pipe = -1;
void previousHandler(int signal) {
  char byte = static_cast<char>(signal);
  if (write(g_previous_pipe, &byte, 1) != 1) _exit(94);
  _exit(42);
}

TEST_F(CrashHandlerTest, PreviousHandlerStillRunsAfterTheReport) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  for (int signal : {SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(signal);
    ChildResult result = runCrashingChild(
        dir_.path(),
        [&] {
          g_previous_pipe = fds[1];
          ::signal(signal, &previousHandler);
        },
        [signal] {
          if (signal == SIGSEGV) writeToUnmapped();
          abort();
        });
    ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
    ASSERT_EQ(WEXITSTATUS(result.status), 42);
    char byte = 0;
    ASSERT_EQ(read(fds[0], &byte, 1), 1);
    EXPECT_EQ(byte, static_cast<char>(signal));
    CrashRecordBlock block;
    ASSERT_TRUE(readBlock(result, &block));
    EXPECT_EQ(block.signal, signal);
  }
  close(fds[0]);
  close(fds[1]);
}

int g_second_crash_pipe[2] = {-1, -1};
void wakeSecondCrasher(siginfo_t*, void*) {
  char byte = 'x';
  if (write(g_second_crash_pipe[1], &byte, 1) != 1) _exit(95);
  for (;;) pause();
}

TEST_F(CrashHandlerTest, SecondCrashDuringAReportKillsTheProcess) {
  ASSERT_EQ(pipe(g_second_crash_pipe), 0);
  ChildResult result = runCrashingChild(
      dir_.path(), [] { setCrashDumpCallback(&wakeSecondCrasher); },
      [] {
        std::thread second([] {
          char byte = 0;
          if (read(g_second_crash_pipe[0], &byte, 1) == 1) writeToUnmapped();
        });
        second.detach();
        writeToUnmapped();
      });
  close(g_second_crash_pipe[0]);
  close(g_second_crash_pipe[1]);
  ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
  EXPECT_EQ(WTERMSIG(result.status), SIGKILL);
  std::vector<std::string> lines = reportLines(result);
  EXPECT_EQ(countPrefix(lines, "[crash_info]: crash in qovix module:"), 1);
  EXPECT_EQ(countPrefix(lines, "[double_crash]: Double Error"), 1);
}

TEST_F(CrashHandlerTest, RecordFileIsRemovedWhenNothingCrashed) {
  ASSERT_TRUE(openCrashRecordFile(dir_.path()));
  std::string path = crashRecordPath();
  EXPECT_EQ(path, dir_.path() + "/" + crashId() + kCrashRecordSuffix);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  closeCrashRecordFile();
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(crashRecordPath(), "");
  EXPECT_FALSE(openCrashRecordFile(""));
}

}  // namespace
}  // namespace commons
}  // namespace qovix
