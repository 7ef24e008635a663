#include "media_engine2/webrtc/system_wrappers/source/rw_lock.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"

namespace webrtc {
namespace {

TEST(RwLockTest, ReadersShareWritersExclude) {
  std::unique_ptr<RwLock> lock = RwLock::Create();
  ASSERT_NE(lock, nullptr);
  {
    // A second reader gets in while the first holds the lock.
    ReadLockScoped first(lock.get());
    std::thread reader([&] { ReadLockScoped second(lock.get()); });
    reader.join();
  }
  int value = 0;
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      for (int n = 0; n < 2000; ++n) {
        WriteLockScoped write(lock.get());
        ++value;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  ReadLockScoped read(lock.get());
  EXPECT_EQ(value, 8000);
}

}  // namespace
}  // namespace webrtc
