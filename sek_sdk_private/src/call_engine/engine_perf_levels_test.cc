#include "sek_sdk_private/src/call_engine/engine_perf_levels.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

TEST(EnginePerfLevelsTest, LevelTables) {
  struct Recording {
    int32_t value;
    const char* name;
  };
  for (const Recording& c :
       {Recording{49, "excellent"}, Recording{48, "good"}, Recording{45, "good"},
        Recording{44, "poor"}, Recording{40, "poor"}, Recording{39, "bad"}}) {
    EXPECT_STREQ(perfLevelName(recordingLevel(c.value)), c.name) << c.value;
  }
  struct System {
    uint32_t pickup;
    uint32_t jitter;
    int level;
  };
  for (const System& c : {System{11, 0, 2}, System{11, 31, 3}, System{0, 0, 1}, System{101, 0, 4},
                          System{0, 101, 4}, System{20, 30, 2}}) {
    EXPECT_EQ(systemLevel(c.pickup, c.jitter), c.level) << c.pickup << "/" << c.jitter;
  }
  struct Cpu {
    uint32_t total;
    int level;
  };
  for (const Cpu& c : {Cpu{9500, 4}, Cpu{10000, 5}, Cpu{8499, 3}, Cpu{7000, 3}, Cpu{6999, 2},
                       Cpu{5000, 2}, Cpu{4999, 1}}) {
    EXPECT_EQ(cpuLevel(c.total), c.level) << c.total;
  }
  EXPECT_STREQ(perfLevelName(0), "unknown");
  EXPECT_STREQ(perfLevelName(6), "down");
  EXPECT_STREQ(perfLevelName(7), "unknown");
}

TEST(EnginePerfLevelsTest, ProcessingAverages) {
  EXPECT_EQ(averagePer50Frames({3, 30}), 500);
  EXPECT_EQ(averagePer50Frames({0, 30}), 0);
  const ProcessingTime times[4] = {{3, 30}, {1, 5}, {2, 5}, {0, 0}};
  EXPECT_EQ(processingPerSecond(times, 2000), 20);
  EXPECT_EQ(processingPerSecond(times, 0), 0);
}

TEST(EnginePerfLevelsTest, CounterOrderAndBattery) {
  PerfMeasurements m;
  m.appCpu = 1234;
  m.totalCpu = 9500;
  m.cores = 8;
  m.onlineCores = 6;
  m.cpuFrequencyKhz = 1800000;
  m.battery = 77;
  m.recordAFirst = 1;
  m.recordASecond = 2;
  m.recordAFourth = 4;
  m.timerJitterMs = 12;
  m.averages[0] = 500;
  m.reportCacheSize = 3;
  auto line = [](const std::vector<CounterEntry>& updates) {
    std::string text;
    for (const CounterEntry& e : updates)
      text +=
          std::to_string(e.id) + "=" + std::to_string(e.value) + "/" + std::to_string(e.mode) + " ";
    return text;
  };
  EXPECT_EQ(line(perfCounterUpdates(m)),
            "26=12/0 27=95/0 144=8/1 30=6/0 145=200/0 31=1800/0 179=77/0 32=2/2 33=4/1 34=1/1 "
            "35=12/1 105=500/0 106=0/0 107=0/0 108=0/0 173=3/1 ");
  m.battery = 255;
  EXPECT_EQ(line(perfCounterUpdates(m)).find("179="), std::string::npos);
}

TEST(EnginePerfLevelsTest, HistoryKeepsTheTwoNewest) {
  LevelHistory history;
  EXPECT_EQ(history.level(), 0);
  history.add(3);
  history.add(1);
  EXPECT_EQ(history.level(), 3);
  history.add(2);  // the 3 is gone
  EXPECT_EQ(history.level(), 2);
  history.add(0);
  EXPECT_EQ(history.level(), 2);
  history.add(0);
  EXPECT_EQ(history.level(), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
