#include "media_engine2/webrtc/rtc_base/mutex.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(MutexTest, IsRecursiveAndExcludesOtherThreads) {
  Mutex mutex;
  {
    ScopedMutexLock outer(&mutex);
    ScopedMutexLock inner(&mutex);
  }
  int counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 5000; ++n) {
        ScopedMutexLock lock(&mutex);
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 20000);
}

}  // namespace
}  // namespace rtc
