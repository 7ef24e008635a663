#include "sek_sdk/src/facilities/miscellaneous/media_node_pool.h"

#include <atomic>
#include <future>
#include <memory>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace commons {
namespace {

class Node : public ::rtc::RefCountInterface {
 public:
  explicit Node(int serial) : serial(serial) {}
  const int serial;
};

class MediaNodePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initUtilities();
    refiller_ = utilitiesContext()->threadPool->getOrCreateWorker("QovixObjMgrWorker", 0);
    ASSERT_TRUE(refiller_);
  }
  void TearDown() override {
    refiller_.reset();
    uninitUtilities();
  }
  MediaNodePool<Node>::Maker counting() {
    return [this] {
      int serial = ++made_;
      return ::rtc::scoped_refptr<Node>(new ::rtc::RefCountedObject<Node>(serial));
    };
  }
  // Everything posted to the refill worker before this has run.
  void flushRefills() { ASSERT_EQ(0, refiller_->flushTasks(QOVIX_FROM_HERE)); }

  std::shared_ptr<BaseWorker> refiller_;
  std::atomic<int> made_{0};
};

TEST_F(MediaNodePoolTest, CapacityIsAtLeastOneAndThePoolStartsFull) {
  struct Case {
    int requested;
    int capacity;
  } cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {5, 5}};
  for (const Case& c : cases) {
    made_ = 0;
    auto pool = MediaNodePool<Node>::create(c.requested, counting());
    EXPECT_EQ(c.capacity, pool->capacity());
    EXPECT_EQ(c.capacity, pool->size());
    EXPECT_EQ(c.capacity, made_.load());
  }
}

TEST_F(MediaNodePoolTest, AcquireTakesOldestAndTheRefillRunsOnTheObjectWorker) {
  auto pool = MediaNodePool<Node>::create(2, counting());
  ::rtc::scoped_refptr<Node> first = pool->acquire();
  ASSERT_TRUE(first);
  EXPECT_EQ(1, first->serial);
  flushRefills();
  EXPECT_EQ(2, pool->size());
  EXPECT_EQ(3, made_.load());
}

TEST_F(MediaNodePoolTest, EmptyPoolMakesANodeOnTheSpot) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  ASSERT_EQ(0, refiller_->asyncCall(QOVIX_FROM_HERE, [released] { released.wait(); }));
  auto pool = MediaNodePool<Node>::create(2, counting());
  ::rtc::scoped_refptr<Node> a = pool->acquire();
  ::rtc::scoped_refptr<Node> b = pool->acquire();
  EXPECT_EQ(1, a->serial);
  EXPECT_EQ(2, b->serial);
  EXPECT_EQ(0, pool->size());
  ::rtc::scoped_refptr<Node> c = pool->acquire();  // refills still held back
  ASSERT_TRUE(c);
  EXPECT_EQ(3, c->serial);
  EXPECT_EQ(0, pool->size());
  go.set_value();
  flushRefills();
  EXPECT_EQ(2, pool->size());
}

TEST_F(MediaNodePoolTest, RefillOfADestroyedPoolDoesNothing) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  ASSERT_EQ(0, refiller_->asyncCall(QOVIX_FROM_HERE, [released] { released.wait(); }));
  auto pool = MediaNodePool<Node>::create(1, counting());
  ::rtc::scoped_refptr<Node> node = pool->acquire();
  pool.reset();
  go.set_value();
  flushRefills();
  EXPECT_EQ(1, made_.load());
  EXPECT_EQ(1, node->serial);
}

TEST_F(MediaNodePoolTest, NullNodesCountAndNoMakerGivesNull) {
  auto nulls = MediaNodePool<Node>::create(2, [] { return ::rtc::scoped_refptr<Node>(); });
  EXPECT_EQ(2, nulls->size());
  EXPECT_FALSE(nulls->acquire());
  auto none = MediaNodePool<Node>::create(2, nullptr);
  EXPECT_EQ(0, none->size());
  EXPECT_FALSE(none->acquire());
}

}  // namespace
}  // namespace commons
}  // namespace qovix
