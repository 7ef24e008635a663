#include "sek_sdk/src/utils/system/device_info.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace commons {
namespace {

TEST(DeviceInfoTest, FactsStartAbsentAndCopiesAreSnapshots) {
  DeviceInfoStore store;
  DeviceInfo empty = store.get();
  EXPECT_FALSE(empty.magicId || empty.lowCpuDevice || empty.cpuMaxFrequencyMhz || empty.simulator ||
               empty.androidVersion || empty.audioRouting);

  store.update([](DeviceInfo& d) {
    d.simulator = false;
    d.audioRouting = 3;
  });
  DeviceInfo snapshot = store.get();
  store.update([](DeviceInfo& d) { d.audioRouting = 1; });
  ASSERT_TRUE(snapshot.simulator.has_value());
  EXPECT_FALSE(*snapshot.simulator);
  EXPECT_EQ(snapshot.audioRouting, 3);
  EXPECT_EQ(store.get().audioRouting, 1);
  EXPECT_FALSE(store.get().androidVersion.has_value());

  store.reset();
  EXPECT_FALSE(store.get().audioRouting.has_value());
  EXPECT_EQ(&deviceInfo(), &deviceInfo());
}

TEST(DeviceInfoTest, ReadersNeverSeeHalfAnUpdate) {
  DeviceInfoStore store;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) {
      store.update([i](DeviceInfo& d) {
        d.androidVersion = i;
        d.audioRouting = i;
      });
    }
  });
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        DeviceInfo d = store.get();
        if (d.androidVersion != d.audioRouting) torn = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(store.get().audioRouting, 1999);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
