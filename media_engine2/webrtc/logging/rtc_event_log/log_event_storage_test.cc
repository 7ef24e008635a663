#include "media_engine2/webrtc/logging/rtc_event_log/log_event_storage.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/sanitizers/sanitizers.h"
#include "gtest/gtest.h"

#if defined(QOVIX_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace webrtc {
namespace {

constexpr size_t kSmall = 144;

// Runs `body` on a thread of its own, whose cache starts empty.
template <typename Body>
void OnNewThread(Body body) {
  std::thread thread(body);
  thread.join();
}

TEST(LogEventStorageTest, FreedBlocksGoToTheNextThreadThatAllocatesAndBigOnesToTheHeap) {
  constexpr int kCount = 64;
  std::vector<void*> first;
  OnNewThread([&] {
    for (int i = 0; i < kCount; ++i) {
      first.push_back(LogEventStorage::Allocate(kSmall));
      // The whole block is the caller's.
      std::memset(first.back(), 0xA5, LogEventStorage::kBlockSize);
    }
  });
  OnNewThread([&] {
    for (void* block : first) LogEventStorage::Free(block, kSmall);
  });
#if defined(QOVIX_ADDRESS_SANITIZER)
  // A block on the list is closed to the checker but for its link.
  for (void* block : first) {
    EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char*>(block) + sizeof(void*)));
  }
#endif
  // The newest frees come back first: the next thread gets exactly these.
  std::vector<void*> second;
  OnNewThread([&] {
    for (int i = 0; i < kCount; ++i) second.push_back(LogEventStorage::Allocate(kSmall));
  });
  EXPECT_EQ(std::set<void*>(first.begin(), first.end()),
            std::set<void*>(second.begin(), second.end()));
  OnNewThread([&] {
    for (void* block : second) LogEventStorage::Free(block, kSmall);
  });

  // A block larger than the recycled size never joins the list.
  const size_t waiting = LogEventStorage::WaitingForTest();
  void* big = LogEventStorage::Allocate(LogEventStorage::kBlockSize + 1);
  std::memset(big, 0x5A, LogEventStorage::kBlockSize + 1);
  LogEventStorage::Free(big, LogEventStorage::kBlockSize + 1);
  EXPECT_EQ(LogEventStorage::WaitingForTest(), waiting);
}

TEST(LogEventStorageTest, TheListHoldsAtMostItsBound) {
  const size_t count = LogEventStorage::kMaxWaiting + 100;
  std::vector<void*> blocks;
  for (size_t i = 0; i < count; ++i) blocks.push_back(LogEventStorage::Allocate(kSmall));
  for (void* block : blocks) LogEventStorage::Free(block, kSmall);
  EXPECT_LE(LogEventStorage::WaitingForTest(), LogEventStorage::kMaxWaiting);
  // A thread taking the list keeps its share and leaves the rest there.
  const size_t waiting = LogEventStorage::WaitingForTest();
  ASSERT_GT(waiting, 256u);
  blocks.clear();
  OnNewThread([&] { blocks.push_back(LogEventStorage::Allocate(kSmall)); });
  EXPECT_EQ(LogEventStorage::WaitingForTest(), waiting - 256);
  LogEventStorage::Free(blocks[0], kSmall);
}

// Four builders hand their blocks to one thread that frees them, as the
// event log's producers and its queue do: no block may be handed out while
// it is still in use, and each must keep every byte written into it.
TEST(LogEventStorageTest, BlocksMovingBetweenThreadsAreNeverSharedOrChanged) {
  constexpr int kBuilders = 4;
  constexpr int kPerBuilder = 20000;
  struct Stamp {
    uint32_t builder;
    uint32_t serial;
  };
  std::mutex mutex;
  std::condition_variable ready;
  // Under mutex: the blocks handed to the freer, the blocks in use (handed
  // out and not freed yet) and the faults seen.
  std::deque<void*> handed;
  std::set<void*> in_use;
  int finished = 0;
  int faults = 0;

  auto fill = [](void* block, Stamp stamp) {
    auto* bytes = static_cast<uint8_t*>(block);
    for (size_t i = 0; i < LogEventStorage::kBlockSize; i += sizeof(Stamp)) {
      std::memcpy(bytes + i, &stamp, sizeof(Stamp));
    }
  };
  auto intact = [](const void* block) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    for (size_t i = sizeof(Stamp); i < LogEventStorage::kBlockSize; i += sizeof(Stamp)) {
      if (std::memcmp(bytes, bytes + i, sizeof(Stamp)) != 0) return false;
    }
    return true;
  };

  std::thread freer([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      ready.wait(lock, [&] { return !handed.empty() || finished == kBuilders; });
      if (handed.empty()) return;
      std::deque<void*> batch;
      batch.swap(handed);
      lock.unlock();
      int changed = 0;
      for (void* block : batch) {
        if (!intact(block)) ++changed;
      }
      lock.lock();
      faults += changed;
      for (void* block : batch) in_use.erase(block);
      lock.unlock();
      for (void* block : batch) LogEventStorage::Free(block, kSmall);
      lock.lock();
    }
  });
  std::vector<std::thread> builders;
  for (int b = 0; b < kBuilders; ++b) {
    builders.emplace_back([&, b] {
      for (int i = 0; i < kPerBuilder; ++i) {
        void* block = LogEventStorage::Allocate(kSmall);
        fill(block, Stamp{static_cast<uint32_t>(b), static_cast<uint32_t>(i)});
        std::lock_guard<std::mutex> lock(mutex);
        if (!in_use.insert(block).second) ++faults;  // handed out twice
        handed.push_back(block);
        if (handed.size() == 1) ready.notify_one();
      }
      std::lock_guard<std::mutex> lock(mutex);
      ++finished;
      ready.notify_one();
    });
  }
  for (std::thread& builder : builders) builder.join();
  freer.join();
  EXPECT_EQ(faults, 0);
}

}  // namespace
}  // namespace webrtc
