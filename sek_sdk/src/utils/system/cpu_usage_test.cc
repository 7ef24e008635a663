#include "sek_sdk/src/utils/system/cpu_usage.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace commons {
namespace {

using internal::DeviceTicks;

std::string procStat(uint64_t user, uint64_t system, uint64_t idle) {
  return "cpu  " + std::to_string(user) + " 0 " + std::to_string(system) + " " +
         std::to_string(idle) + " 0 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\nintr 1\n";
}

std::string selfStat(uint64_t utime, uint64_t stime) {
  return "4242 (a ) b) S 1 2 3 4 5 6 7 8 9 10 " + std::to_string(utime) + " " +
         std::to_string(stime) + " 0 0 20 0 1 0\n";
}

TEST(ProcParseTest, ProcStatCpuLine) {
  DeviceTicks t;
  ASSERT_TRUE(internal::parseProcStat("cpu  100 20 30 400 5 6 7 8 9 10\ncpu0 1 2 3 4\n", &t));
  EXPECT_EQ(t.user, 120u);
  EXPECT_EQ(t.system, 30u + 5 + 6 + 7 + 8 + 9);
  EXPECT_EQ(t.idle, 400u);
  ASSERT_TRUE(internal::parseProcStat("cpu 1 2 3 4", &t));
  EXPECT_EQ(t.user, 3u);
  EXPECT_EQ(t.system, 3u);
  EXPECT_EQ(t.idle, 4u);
  for (const char* bad : {"", "cpu0 1 2 3 4\n", "cpu 1 2 3\n", "cpu a b c d\n",
                          "intr 1\ncpu 1 2 3 4\n", "cpu 1 2 3 -4\n"}) {
    EXPECT_FALSE(internal::parseProcStat(bad, &t)) << bad;
  }
}

TEST(ProcParseTest, SelfStatTakesUtimeAndStimeAfterTheName) {
  uint64_t ticks = 0;
  ASSERT_TRUE(internal::parseProcSelfStat(selfStat(111, 222), &ticks));
  EXPECT_EQ(ticks, 333u);
  for (const char* bad :
       {"", "4242 S 1 2 3 4 5 6 7 8 9 10 11 12", "4242 (x) S 1 2 3 4 5 6 7 8 9 10 11",
        "4242 (x) S 1 2 3 4 5 6 7 8 9 10 11 z"}) {
    EXPECT_FALSE(internal::parseProcSelfStat(bad, &ticks)) << bad;
  }
}

TEST(ProcParseTest, VmRssOfTheStatusText) {
  const std::string head = "Name:\tqovix\nUmask:\t0022\nGroups:\t \nVmPeak:\t  9000 kB\n";
  struct Case {
    std::string text;
    uint64_t bytes;
  } cases[] = {
      {head + "VmRSS:\t    1234 kB\nRssAnon:\t 5 kB\n", 1234u * 1024},
      {head + "VmRSS:  8 kB", 8192u},
      {head, 0},
      {head + "VmRSS:\t \n", 0},
      {head + "VmRSS:\tabc kB\n", 0},
      {"Name:\tx\nno colon here\nVmRSS:\t 4 kB\n", 0},
      {"VmRSS:\t99999999999999999999 kB\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(internal::parseVmRssBytes(c.text), c.bytes) << c.text;
}

TEST(CpuSamplerTest, UsageOverEachIntervalInHundredthsOfAPercent) {
  internal::CpuSampler sampler;
  uint32_t device = 7;
  uint32_t process = 7;
  // The first interval runs from zero counters.
  ASSERT_TRUE(sampler.sample(procStat(100, 50, 850), selfStat(6, 4), &device, &process));
  EXPECT_EQ(device, 1500u);
  EXPECT_EQ(process, 100u);
  // 100 busy of 200 ticks; the process used 20 of them.
  ASSERT_TRUE(sampler.sample(procStat(150, 100, 950), selfStat(20, 10), &device, &process));
  EXPECT_EQ(device, 5000u);
  EXPECT_EQ(process, 1000u);
  // A counter going backwards gives 0 for that interval, then measuring goes on
  // from the new values.
  ASSERT_TRUE(sampler.sample(procStat(160, 110, 900), selfStat(5, 5), &device, &process));
  EXPECT_EQ(device, 0u);
  EXPECT_EQ(process, 0u);
  ASSERT_TRUE(sampler.sample(procStat(160, 110, 1000), selfStat(5, 5), &device, &process));
  EXPECT_EQ(device, 0u);
  EXPECT_EQ(process, 0u);
  // Process counters unreadable: false, the device value is still given.
  EXPECT_FALSE(sampler.sample(procStat(200, 110, 1060), std::nullopt, &device, &process));
  EXPECT_EQ(device, 4000u);
  EXPECT_EQ(process, 0u);
  // Nothing readable: both 0. Null outputs are allowed.
  EXPECT_FALSE(sampler.sample(std::nullopt, selfStat(1, 1), &device, &process));
  EXPECT_EQ(device, 0u);
  EXPECT_FALSE(sampler.sample(std::string("garbage"), selfStat(1, 1), &device, &process));
  EXPECT_TRUE(sampler.sample(procStat(300, 110, 1060), selfStat(5, 5), nullptr, nullptr));
}

std::atomic<int> coreQueries{0};
int fourCores() {
  ++coreQueries;
  return 4;
}
int noCores() { return 0; }

TEST(ProcessCpuMeterTest, FirstCallStartsAndUsageIsRecomputedEveryTwoSeconds) {
  coreQueries = 0;
  internal::ProcessCpuMeter meter;
  EXPECT_EQ(meter.update(10000, 500, &fourCores), 0u);
  EXPECT_EQ(meter.update(11000, 1500, &fourCores), 0u);
  // 4000 ms of CPU in 2000 ms on 4 cores: 50 %.
  EXPECT_EQ(meter.update(12000, 4500, &fourCores), 50u);
  EXPECT_EQ(meter.update(13999, 9000, &fourCores), 50u);
  EXPECT_EQ(meter.update(15000, 4500 + 3000 * 4, &fourCores), 100u);
  EXPECT_EQ(coreQueries.load(), 1);
  EXPECT_EQ(meter.update(9000, 1, &fourCores), 100u);

  internal::ProcessCpuMeter unknownCores;
  unknownCores.update(1000, 0, &noCores);
  EXPECT_EQ(unknownCores.update(3000, 1000, &noCores), 50u);
}

class MemoryMeterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "qovix_status_XXXXXX";
    int fd = mkstemp(pattern.data());
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { remove(path_.c_str()); }
  void writeRss(int kb) {
    FILE* f = fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fprintf(f, "Name:\tx\nVmRSS:\t %d kB\n", kb);
    fclose(f);
  }
  std::string path_;
};

TEST_F(MemoryMeterTest, ReadsAtMostOncePerSecondWhileNonZero) {
  internal::MemoryMeter meter;
  writeRss(100);
  EXPECT_EQ(meter.read(5000, path_), 102400u);
  writeRss(200);
  EXPECT_EQ(meter.read(5999, path_), 102400u);
  EXPECT_EQ(meter.read(6000, path_), 204800u);
  EXPECT_EQ(meter.read(8000, path_ + ".missing"), 0u);
  // A zero is never served from the cache.
  EXPECT_EQ(meter.read(8001, path_), 204800u);
}

TEST(CpuUsageTest, LiveReadingsAreSaneAndSafeFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        uint32_t device = 0;
        uint32_t process = 0;
        // The process share is not bounded here: over back-to-back samples the
        // kernel's per-process and per-device tick counters move at different
        // moments, so a tiny interval can show more process than device ticks.
        if (!sampleCpuUsage(&device, &process) || device > 10000) ++failures;
        if (systemCpuUsage() > 100) ++failures;
        // Read live from this process's status text.
        if (processMemoryBytes() == 0) ++failures;
        processCpuUsage();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
