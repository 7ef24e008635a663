#include "sek_sdk/src/utils/object/object_table.h"

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace commons {
namespace {

struct Thing {
  int value = 0;
};

std::unique_ptr<ObjectRef> weakOf(const std::shared_ptr<Thing>& thing) {
  SharedObjectRef<Thing> strong(thing);
  return std::unique_ptr<ObjectRef>(strong.counterpart());
}

// A weak reference with a chosen identity, counting its destructions and
// answering a strong form while `alive`.
class FakeRef : public ObjectRef {
 public:
  FakeRef(uintptr_t identity, std::shared_ptr<std::atomic<bool>> alive, std::atomic<int>* destroyed,
          OneShotEvent* asked = nullptr)
      : identity_(identity), alive_(std::move(alive)), destroyed_(destroyed), asked_(asked) {}
  ~FakeRef() override {
    if (destroyed_ != nullptr) destroyed_->fetch_add(1);
  }
  uintptr_t identity() const override { return identity_; }
  int kind() const override { return kObjectKindJava; }
  ObjectRef* counterpart() const override {
    if (asked_ != nullptr) asked_->set();
    return alive_->load() ? new FakeRef(identity_, alive_, nullptr) : nullptr;
  }
  // One object per liveness flag, whatever the identity.
  bool sameObject(const ObjectRef& other) const override {
    return other.identity() == identity_ && static_cast<const FakeRef&>(other).alive_ == alive_;
  }

 private:
  uintptr_t identity_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::atomic<int>* destroyed_;
  OneShotEvent* asked_;
};

std::shared_ptr<std::atomic<bool>> aliveFlag() { return std::make_shared<std::atomic<bool>>(true); }

TEST(ObjectTableTest, IdentityHandlesProbeOnForDifferentObjectsOfOneIdentity) {
  ObjectTable table(nullptr);
  auto a = aliveFlag();
  auto b = aliveFlag();
  auto c = aliveFlag();
  auto add = [&](uintptr_t identity, const std::shared_ptr<std::atomic<bool>>& alive) {
    return table.addUnderIdentity(std::make_unique<FakeRef>(identity, alive, nullptr));
  };
  EXPECT_EQ(table.addUnderIdentity(nullptr), 0u);
  EXPECT_EQ(add(1000, a), 1000u);
  EXPECT_EQ(add(1000, b), 1001u);
  EXPECT_EQ(add(1001, c), 1002u);
  EXPECT_EQ(add(1000, b), 1001u);
  EXPECT_EQ(add(1000, a), 1000u);
  EXPECT_EQ(table.size(), 3u);
  ASSERT_NE(table.find(1001), nullptr);
  EXPECT_EQ(table.find(1001)->identity(), 1000u);

  // A gone object's entry is dropped when its identity comes up again, and
  // its handle is free for the next object.
  a->store(false);
  EXPECT_EQ(add(1000, b), 1001u);
  EXPECT_EQ(table.size(), 2u);
  auto d = aliveFlag();
  EXPECT_EQ(add(1000, d), 1000u);

  // 0 and 1 are no handles; the search wraps past the top.
  auto e = aliveFlag();
  auto f = aliveFlag();
  auto g = aliveFlag();
  EXPECT_EQ(add(0, e), 2u);
  EXPECT_EQ(add(0xFFFFFFFFu, f), 0xFFFFFFFFu);
  EXPECT_EQ(add(0xFFFFFFFFu, g), 3u);
  EXPECT_EQ(table.find(3)->identity(), 0xFFFFFFFFu);
}

TEST(ObjectTableTest, HandlesFindLiveObjects) {
  ObjectTable table(nullptr);
  EXPECT_EQ(table.find(0), nullptr);
  EXPECT_EQ(table.add(nullptr), 0u);
  auto thing = std::make_shared<Thing>();
  thing->value = 17;
  uint32_t handle = table.add(weakOf(thing));
  EXPECT_GE(handle, 2u);
  std::unique_ptr<ObjectRef> found = table.find(handle);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->kind(), kObjectKindNative);
  EXPECT_EQ(found->identity(), reinterpret_cast<uintptr_t>(thing.get()));
  EXPECT_EQ(static_cast<SharedObjectRef<Thing>*>(found.get())->get()->value, 17);
  EXPECT_EQ(table.find(handle ^ 1u), nullptr);
}

// visit() shows the stored weak form without making a strong one and
// forgets nothing: a dead entry stays until a lookup or sweep.
TEST(ObjectTableTest, VisitShowsTheWeakFormUnderTheLock) {
  ObjectTable table(nullptr);
  auto thing = std::make_shared<Thing>();
  const uint32_t handle = table.add(weakOf(thing));
  int visits = 0;
  uintptr_t seen = 0;
  bool strong_form = true;
  auto visitor = [&](const ObjectRef& entry) {
    ++visits;
    seen = entry.identity();
    strong_form = static_cast<const SharedObjectRef<Thing>&>(entry).get() != nullptr;
  };
  EXPECT_FALSE(table.visit(0, visitor));
  EXPECT_FALSE(table.visit(handle ^ 1u, visitor));
  EXPECT_EQ(visits, 0);
  EXPECT_TRUE(table.visit(handle, visitor));
  EXPECT_EQ(visits, 1);
  EXPECT_EQ(seen, reinterpret_cast<uintptr_t>(thing.get()));
  EXPECT_FALSE(strong_form);

  thing.reset();
  EXPECT_TRUE(table.visit(handle, visitor));
  EXPECT_EQ(visits, 2);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.find(handle), nullptr);
  EXPECT_FALSE(table.visit(handle, visitor));
  EXPECT_EQ(visits, 2);
}

TEST(ObjectTableTest, SameIdentityKeepsItsHandleAndReplacesTheReference) {
  // Declared first: the table's references count into it as the table dies.
  std::atomic<int> destroyed{0};
  ObjectTable table(nullptr);
  auto alive = aliveFlag();
  uint32_t first = table.add(std::make_unique<FakeRef>(0x1000, alive, &destroyed));
  uint32_t second = table.add(std::make_unique<FakeRef>(0x1000, alive, &destroyed));
  EXPECT_EQ(first, second);
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(table.size(), 1u);
}

#if UINTPTR_MAX > 0xFFFFFFFFu  // addresses above 32 bits exist on 64-bit targets only
TEST(ObjectTableTest, IdentitiesDifferingAbove32BitsNeverCollide) {
  ObjectTable table(nullptr);
  auto a_alive = aliveFlag();
  auto b_alive = aliveFlag();
  const uintptr_t low = 0x00001000;
  uint32_t a = table.add(std::make_unique<FakeRef>((uintptr_t{1} << 32) | low, a_alive, nullptr));
  uint32_t b = table.add(std::make_unique<FakeRef>((uintptr_t{2} << 32) | low, b_alive, nullptr));
  EXPECT_NE(a, b);
  EXPECT_EQ(table.size(), 2u);
  *a_alive = false;
  EXPECT_EQ(table.find(a), nullptr);
  std::unique_ptr<ObjectRef> still = table.find(b);
  ASSERT_NE(still, nullptr);
  EXPECT_EQ(still->identity(), (uintptr_t{2} << 32) | low);
}
#endif

TEST(ObjectTableTest, DeadObjectsAreForgottenOnLookup) {
  ObjectTable table(nullptr);
  auto thing = std::make_shared<Thing>();
  uintptr_t identity = reinterpret_cast<uintptr_t>(thing.get());
  uint32_t handle = table.add(weakOf(thing));
  thing.reset();
  EXPECT_EQ(table.find(handle), nullptr);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.find(handle), nullptr);
  // The identity is free again: adding it makes a new entry.
  auto alive = aliveFlag();
  uint32_t again = table.add(std::make_unique<FakeRef>(identity, alive, nullptr));
  EXPECT_GE(again, 2u);
  EXPECT_NE(table.find(again), nullptr);
}

TEST(ObjectTableTest, SweepForgetsOnlyTheDead) {
  ObjectTable table(nullptr);
  std::vector<std::shared_ptr<std::atomic<bool>>> flags;
  std::set<uint32_t> handles;
  for (uintptr_t i = 1; i <= 20; ++i) {
    flags.push_back(aliveFlag());
    handles.insert(table.add(std::make_unique<FakeRef>(i * 8, flags.back(), nullptr)));
  }
  EXPECT_EQ(handles.size(), 20u) << "no handle is handed out twice";
  table.sweep();
  EXPECT_EQ(table.size(), 20u);
  for (size_t i = 0; i < flags.size(); i += 2) *flags[i] = false;
  table.sweep();
  EXPECT_EQ(table.size(), 10u);
}

TEST(ObjectTableTest, PeriodicSweepRunsOnTheObjectManagerWorker) {
  ThreadPool pool(4);
  OneShotEvent asked;
  {
    ObjectTable table(&pool, 5);
    auto entries = pool.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "QovixObjMgrWorker");
    EXPECT_EQ(entries[0].persistent, 0);
    auto dead = std::make_shared<std::atomic<bool>>(false);
    table.add(std::make_unique<FakeRef>(0x40, dead, nullptr, &asked));
    ASSERT_EQ(asked.wait(qovix::testing::kWaitLimitMs), 0);
    // The sweep that asked finishes before a task queued behind it.
    entries[0].worker->flushTasks(QOVIX_FROM_HERE);
    EXPECT_EQ(table.size(), 0u);
  }
  // Releasing the worker while a table would still use it is fine too.
  ObjectTable other(&pool, 5);
  pool.releaseUnflaggedWorkers();
  auto alive = aliveFlag();
  uint32_t handle = other.add(std::make_unique<FakeRef>(0x80, alive, nullptr));
  EXPECT_NE(other.find(handle), nullptr);
}

TEST(ObjectTableTest, ConcurrentAddFindAndSweep) {
  ObjectTable table(nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> misses{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::shared_ptr<Thing>> things;
      for (int i = 0; i < 200; ++i) {
        things.push_back(std::make_shared<Thing>());
        uint32_t handle = table.add(weakOf(things.back()));
        if (table.find(handle) == nullptr) misses.fetch_add(1);
        if (i % 50 == t) table.sweep();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(misses.load(), 0);
  table.sweep();
  EXPECT_EQ(table.size(), 0u) << "every thing died with its thread's list";
}

}  // namespace
}  // namespace commons
}  // namespace qovix
