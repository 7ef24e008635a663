#include "sek_sdk/src/utils/thread/crash_frames.h"

#include <ucontext.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <sstream>

#include "gtest/gtest.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace commons {
namespace {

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

TEST(CrashRoutinesTest, ProgramCounterIsTheInstructionPointerSignExtended) {
  EXPECT_EQ(crashProgramCounter(nullptr), 0);
  ucontext_t context;
  memset(&context, 0, sizeof(context));
#if defined(__x86_64__)
  context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(0x00007fff12345678LL);
  EXPECT_EQ(crashProgramCounter(&context), 0x00007fff12345678LL);
#else
  context.uc_mcontext.gregs[REG_EIP] = static_cast<greg_t>(0xf7012345u);
  EXPECT_EQ(crashProgramCounter(&context), static_cast<int32_t>(0xf7012345u));
  context.uc_mcontext.gregs[REG_EIP] = 0x56557000;
  EXPECT_EQ(crashProgramCounter(&context), 0x56557000);
#endif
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
