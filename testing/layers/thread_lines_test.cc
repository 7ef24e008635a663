#include "testing/layers/thread_lines.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

namespace fs = std::filesystem;

TEST(ThreadLineRuleTest, ClassesWithSharedStateNeedALine) {
  struct Case {
    const char* name;
    const char* header;
    bool needs;
  };
  const Case kCases[] = {
      {"guarded member", "class A {\n  int n_ GUARDED_BY(mutex_);\n};\n", true},
      {"mutex member", "class A {\n  commons::Mutex mutex_;\n};\n", true},
      {"shared mutex member", "struct A {\n  commons::SharedMutex lock_;\n};\n", true},
      {"atomic member", "class A final : public B {\n  std::atomic<int> n_{0};\n};\n", true},
      {"thread member", "class A {\n  std::thread thread_;\n};\n", true},
      {"worker member", "class A {\n  std::shared_ptr<commons::BaseWorker> worker_;\n};\n", true},
      {"task queue member", "class A {\n  std::unique_ptr<rtc::TaskQueue> queue_;\n};\n", true},
      {"plain class", "class A {\n  int n_ = 0;\n};\n", false},
      {"lock taken, none held", "class A {\n  void f() { commons::MutexLock l(&m); }\n};\n", false},
      {"forward declaration only", "class A;\nstd::atomic<int> g_count{0};\n", false},
      {"enum class only", "enum class Kind { kA };\nstd::atomic<int> g_count{0};\n", false},
      {"mutex named in a comment", "// Holds a commons::Mutex mutex_;\nclass A {};\n", false},
      {"free atomic beside a class", "class A {};\nstd::atomic<int> g_count{0};\n", true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(needsThreadLine(c.header), c.needs) << c.name;
  }
}

TEST(ThreadLineRuleTest, OnlyTheLiteralLineCounts) {
  EXPECT_TRUE(hasThreadLine("// Thread: the major worker owns it.\nclass A {};\n"));
  EXPECT_TRUE(hasThreadLine("  // Thread: any.\n"));
  EXPECT_FALSE(hasThreadLine("// Threads: any.\n"));
  EXPECT_FALSE(hasThreadLine("// Owned by the major worker. Thread: any.\n"));
  EXPECT_FALSE(hasThreadLine("// Thread-safe.\n"));
  EXPECT_FALSE(hasThreadLine("const char* k = \"// Thread: x\";\n"));
}

class ThreadLineCheckTest : public ::testing::Test {
 protected:
  void write(const std::string& relative, const std::string& text) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  ScopedTempDir dir_{"qovix_thread_lines"};
  const fs::path root_{dir_.path()};
};

TEST_F(ThreadLineCheckTest, KeptFoldersReportHeadersMissingTheLine) {
  const std::string locked = "class A {\n  commons::Mutex mutex_;\n};\n";
  write("kit/src/good.h", "// Thread: any; members behind mutex_ are locked.\n" + locked);
  write("kit/src/bad.h", "// Thread-safe.\n" + locked);
  write("kit/src/plain.h", "struct Value {\n  int n = 0;\n};\n");
  write("kit/src/bad_test_support.h", locked);  // test helpers are left out
  write("kit/src/bad.cc", locked);              // only headers are read
  write("kit/.hidden/bad.h", locked);
  write("other/bad.h", locked);  // not a kept folder

  std::vector<std::string> problems;
  const ThreadLineCounts counts = checkThreadLines(root_.string(), {"kit/"}, &problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind("kit/src/bad.h: ", 0), 0u) << problems[0];
  EXPECT_EQ(counts.headers, 3);
  EXPECT_EQ(counts.needing, 2);
  EXPECT_EQ(counts.with_line, 1);
}

TEST_F(ThreadLineCheckTest, AMissingKeptFolderIsAProblem) {
  std::vector<std::string> problems;
  checkThreadLines(root_.string(), {"gone/"}, &problems);
  EXPECT_EQ(problems, std::vector<std::string>{"gone/: no such folder"});
}

}  // namespace
}  // namespace testing
}  // namespace qovix
