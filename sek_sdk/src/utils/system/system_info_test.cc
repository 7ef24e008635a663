#include "sek_sdk/src/utils/system/system_info.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace commons {
namespace {

// A fresh folder standing in for /sys/devices/system/cpu.
class FakeCpuRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.valid());
    root_ = folder_.path();
  }

  void write(const std::string& relative, const std::string& text) {
    std::filesystem::path path = std::filesystem::path(root_) / relative;
    std::filesystem::create_directories(path.parent_path());
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  void makeDir(const std::string& relative) {
    std::filesystem::create_directories(root_ + "/" + relative);
  }

  qovix::testing::ScopedTempDir folder_{"qovix_cpu"};
  std::string root_;
};

TEST(CpuRangeTest, CountsTheFirstRangeOfAKernelCpuList) {
  struct Case {
    const char* text;
    int count;
  } cases[] = {
      {"0-7\n", 8}, {"0-3,6-7\n", 4}, {"0", 1},           {"5\n", 1}, {"12-15", 4},
      {"", 0},      {"\n", 0},        {"x", 0},           {"7-3", 0}, {"2-", 1},
      {" 0-1", 2},  {"-3", 0},        {"99999999999", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(internal::cpuRangeCount(c.text), c.count) << "'" << c.text << "'";
}

TEST_F(FakeCpuRoot, RangeFileMissingGivesMinusOneAndEmptyGivesZero) {
  write("online", "0-3,6-7\n");
  write("offline", "\n");
  EXPECT_EQ(internal::readCpuRangeFile(root_ + "/online"), 4);
  EXPECT_EQ(internal::readCpuRangeFile(root_ + "/offline"), 0);
  EXPECT_EQ(internal::readCpuRangeFile(root_ + "/missing"), -1);
}

TEST_F(FakeCpuRoot, CoreFoldersAreCountedUpToTheFirstGap) {
  EXPECT_EQ(internal::countCpuFolders(root_), 0);
  EXPECT_EQ(internal::countCpuFolders(root_ + "/missing"), 0);
  makeDir("cpu0");
  makeDir("cpu1");
  makeDir("cpu3");
  makeDir("cpufreq");
  EXPECT_EQ(internal::countCpuFolders(root_), 2);
  write("cpu2", "not a folder");
  EXPECT_EQ(internal::countCpuFolders(root_), 2);
}

TEST_F(FakeCpuRoot, FrequencyReadsTheNumberOrReportsWhyNot) {
  write("cpu0/cpufreq/cpuinfo_max_freq", "1800000\n");
  write("cpu0/cpufreq/cpuinfo_min_freq", "garbage\n");
  write("cpu0/cpufreq/scaling_cur_freq", "");
  makeDir("cpu1");
  EXPECT_EQ(internal::readCpuFrequency(root_, 0, "cpuinfo_max_freq"), 1800000);
  EXPECT_EQ(internal::readCpuFrequency(root_, 0, "cpuinfo_min_freq"), 0);
  EXPECT_EQ(internal::readCpuFrequency(root_, 0, "scaling_cur_freq"), 0);
  // A core without a cpufreq folder, and a core that does not exist.
  EXPECT_EQ(internal::readCpuFrequency(root_, 1, "cpuinfo_max_freq"), -1);
  EXPECT_EQ(internal::readCpuFrequency(root_, 9, "cpuinfo_max_freq"), -1);
  EXPECT_EQ(internal::readCpuFrequency(root_, -1, "cpuinfo_max_freq"), -1);
}

TEST_F(FakeCpuRoot, TextFileReadStopsAtTheLimit) {
  write("big", std::string(5000, 'a'));
  EXPECT_EQ(internal::readTextFile(root_ + "/big", 4096)->size(), 4096u);
  EXPECT_EQ(internal::readTextFile(root_ + "/big", 8191)->size(), 5000u);
  EXPECT_FALSE(internal::readTextFile(root_ + "/missing", 10).has_value());
}

TEST(SystemFactsTest, ErrnoAndItsText) {
  errno = EACCES;
  EXPECT_EQ(lastErrno(), EACCES);
  EXPECT_STREQ(errnoText(ENOENT), "No such file or directory");
  EXPECT_NE(std::string(errnoText(123456)).find("123456"), std::string::npos);
  EXPECT_EQ(unavailableByteCounter(), 0u);
  EXPECT_EQ(unavailableDeviceLevel(), 255);
}

TEST(SystemFactsTest, ThreadCpuTimeIsInMillisecondsAndCycleCounterAdvances) {
  uint64_t cycles = cycleCount();
  uint64_t wallStart = tickMs();
  uint64_t cpuStart = threadCpuTimeMs();
  volatile uint64_t sink = 0;
  // Burn 20 ms of this thread's CPU; a thread cannot use more CPU than wall time.
  while (threadCpuTimeMs() - cpuStart < 20 && tickMs() - wallStart < 5000) {
    for (int i = 0; i < 10000; ++i) sink = sink + i;
  }
  uint64_t cpuUsed = threadCpuTimeMs() - cpuStart;
  EXPECT_GE(cpuUsed, 20u);
  // Milliseconds, not microseconds or seconds: CPU time and wall time agree
  // within the kernel's accounting granularity, and one thread cannot use
  // more CPU than the wall time that passed.
  EXPECT_LE(cpuUsed, tickMs() - wallStart + 15);
  EXPECT_GE(tickMs() - wallStart + 15, 20u);
  EXPECT_GT(cycleCount(), cycles);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
