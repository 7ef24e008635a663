#include "sek_sdk/src/utils/net/socket/port_allocator.h"

#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace commons {
namespace {

TEST(PortAllocatorTest, RangeHandsOutEveryPortOnceThenRefuses) {
  PortAllocator pool(40000, 40002);
  std::set<uint16_t> got;
  uint16_t port = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.allocate(&port));
    got.insert(port);
  }
  EXPECT_EQ(got, (std::set<uint16_t>{40000, 40001, 40002}));
  EXPECT_FALSE(pool.allocate(&port));
  EXPECT_TRUE(pool.release(40001));
  ASSERT_TRUE(pool.allocate(&port));
  EXPECT_EQ(port, 40001);
  EXPECT_FALSE(pool.release(39999));
  EXPECT_FALSE(pool.release(40003));
  // Releasing a free port is allowed.
  EXPECT_TRUE(pool.release(40000));
  EXPECT_TRUE(pool.release(40000));
}

TEST(PortAllocatorTest, MaxBelowMinGivesOnePort) {
  PortAllocator pool(5000, 10);
  uint16_t port = 0;
  ASSERT_TRUE(pool.allocate(&port));
  EXPECT_EQ(port, 5000);
  EXPECT_FALSE(pool.allocate(&port));
}

TEST(PortAllocatorTest, FullRangeOfPortsIsRepresentable) {
  PortAllocator pool(65535, 65535);
  uint16_t port = 0;
  ASSERT_TRUE(pool.allocate(&port));
  EXPECT_EQ(port, 65535);
  EXPECT_TRUE(pool.release(65535));
}

TEST(PortListAllocatorTest, HandsOutOnlyListedPorts) {
  PortListAllocator pool({5000, 6000});
  uint16_t a = 0, b = 0, c = 0;
  ASSERT_TRUE(pool.allocate(&a));
  ASSERT_TRUE(pool.allocate(&b));
  EXPECT_EQ((std::set<uint16_t>{a, b}), (std::set<uint16_t>{5000, 6000}));
  EXPECT_FALSE(pool.allocate(&c));
  EXPECT_FALSE(pool.release(5500));
  EXPECT_TRUE(pool.release(6000));
  ASSERT_TRUE(pool.allocate(&c));
  EXPECT_EQ(c, 6000);
}

TEST(PortListAllocatorTest, EmptyListHasNothing) {
  PortListAllocator pool({});
  uint16_t port = 0;
  EXPECT_FALSE(pool.allocate(&port));
}

TEST(PortAllocatorTest, SearchStartsAtRandomPosition) {
  PortAllocator pool(30000, 30029);
  std::set<uint16_t> first;
  for (int i = 0; i < 20; ++i) {
    uint16_t port = 0;
    ASSERT_TRUE(pool.allocate(&port));
    first.insert(port);
    pool.release(port);
  }
  EXPECT_GT(first.size(), 1u);
}

TEST(PortAllocatorTest, SharedAcrossThreadsGivesDistinctPorts) {
  PortAllocator pool(20000, 20399);
  std::vector<std::vector<uint16_t>> per_thread(4);
  std::vector<std::thread> threads;
  for (auto& out : per_thread) {
    threads.emplace_back([&pool, &out] {
      uint16_t port = 0;
      for (int i = 0; i < 100; ++i) {
        if (pool.allocate(&port)) out.push_back(port);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint16_t> all;
  size_t total = 0;
  for (auto& out : per_thread) {
    total += out.size();
    all.insert(out.begin(), out.end());
  }
  EXPECT_EQ(total, 400u);
  EXPECT_EQ(all.size(), 400u);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
