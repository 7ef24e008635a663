#include "sek_sdk/src/utils/observer/observer_set.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/utilities_context.h"

namespace qovix {
namespace commons {
namespace {

struct Observer {
  std::atomic<int> calls{0};
  // Set while a call is running, to catch calls after removal.
  std::atomic<bool> removed{false};
  std::atomic<int> callsAfterRemoval{0};
  void onEvent() {
    calls++;
    if (removed.load()) callsAfterRemoval++;
  }
};

// A latch a test thread can wait on.
class Latch {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cond_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = false;
};

TEST(CountedSetTest, RegistrationsAreCounted) {
  CountedSet set;
  int a = 0, b = 0;
  EXPECT_EQ(set.add(&a), 1);
  EXPECT_EQ(set.add(&a), 2);
  EXPECT_EQ(set.add(&b), 3);
  EXPECT_EQ(set.add(nullptr), 3);
  EXPECT_EQ(set.size(), 2);
  EXPECT_EQ(set.remove(&a), 2);
  EXPECT_TRUE(set.contains(&a));
  int never = 0;
  EXPECT_EQ(set.remove(&never), 2);
  EXPECT_EQ(set.remove(&a), 1);
  EXPECT_FALSE(set.contains(&a));
  EXPECT_EQ(set.remove(&a), 1);
  EXPECT_EQ(set.remove(nullptr), 0);
  EXPECT_EQ(set.size(), 0);
}

TEST(ObserverSetTest, AddedTwiceStaysUntilRemovedTwice) {
  ObserverSet<Observer> set;
  Observer o;
  set.add(&o);
  set.add(&o);
  // Counted twice, notified once per notification.
  set.notify([](Observer* x) { x->onEvent(); });
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(set.remove(&o), 1);
  set.notify([](Observer* x) { x->onEvent(); });
  EXPECT_EQ(o.calls, 2);
  EXPECT_EQ(set.remove(&o), 0);
  set.notify([](Observer* x) { x->onEvent(); });
  EXPECT_EQ(o.calls, 2);
  EXPECT_EQ(set.remove(nullptr), -1);
}

TEST(ObserverSetTest, OnlyFirstCallsOnce) {
  ObserverSet<Observer> set;
  int calls = 0;
  set.notify([&](Observer*) { calls++; }, true);
  EXPECT_EQ(calls, 0);
  Observer a, b, c;
  set.add(&a);
  set.add(&b);
  set.add(&c);
  set.notify([&](Observer*) { calls++; }, true);
  EXPECT_EQ(calls, 1);
  set.notify([&](Observer*) { calls++; });
  EXPECT_EQ(calls, 4);
}

TEST(ObserverSetTest, ObserverMayRemoveItselfAndOthersDuringNotify) {
  ObserverSet<Observer> set;
  Observer a, b;
  set.add(&a);
  set.add(&b);
  set.notify([&](Observer* o) {
    o->onEvent();
    set.remove(&a);
    set.remove(&b);
  });
  // Whichever came first removed both; the other was not called.
  EXPECT_EQ(a.calls + b.calls, 1);
  set.notify([](Observer* o) { o->onEvent(); });
  EXPECT_EQ(a.calls + b.calls, 1);
}

// A change waits for the notification in progress; a notification that
// starts while the change waits is skipped entirely.
TEST(MutexGateTest, NotificationDuringPendingChangeIsSkipped) {
  ObserverSet<Observer> set;
  Observer o;
  set.add(&o);
  Latch inside, release;
  std::thread notifier([&] {
    set.notify([&](Observer* x) {
      inside.open();
      release.wait();
      x->onEvent();
    });
  });
  inside.wait();
  Observer other;
  auto adding = std::async(std::launch::async, [&] { set.add(&other); });
  // The add cannot finish while the first notification is inside.
  EXPECT_EQ(adding.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The gate is shut while the add waits: this notification is skipped.
  int skipped_calls = 0;
  set.notify([&](Observer*) { skipped_calls++; });
  EXPECT_EQ(skipped_calls, 0);
  release.open();
  notifier.join();
  adding.get();
  EXPECT_EQ(o.calls, 1);
  int calls = 0;
  set.notify([&](Observer*) { calls++; });
  EXPECT_EQ(calls, 2);
}

// The guarantee the sets exist for: once remove() returned, the removed
// observer is never called again, however notifications race with it. Two
// threads notify without pause while observers come and go.
template <typename Notify, typename Add, typename Remove>
void raceNotificationsWithRemoval(Notify notify, Add add, Remove remove) {
  constexpr int kRounds = 30;
  std::atomic<bool> stop{false};
  std::vector<std::thread> notifiers;
  for (int t = 0; t < 2; ++t) {
    notifiers.emplace_back([&] {
      while (!stop.load()) notify([](Observer* x) { x->onEvent(); });
    });
  }
  Observer keep;
  add(&keep);
  for (int round = 0; round < kRounds; ++round) {
    Observer o;
    add(&o);
    int seen = keep.calls.load();
    while (keep.calls.load() < seen + 2) std::this_thread::yield();
    remove(&o);
    o.removed = true;
    seen = keep.calls.load();
    // Notifications go on for a while after the removal.
    while (keep.calls.load() < seen + 4) std::this_thread::yield();
    ASSERT_EQ(o.callsAfterRemoval.load(), 0) << "round " << round;
  }
  stop = true;
  for (auto& t : notifiers) t.join();
  remove(&keep);
}

TEST(ObserverSetTest, NoCallAfterRemovalReturned) {
  ObserverSet<Observer> set;
  raceNotificationsWithRemoval([&](const std::function<void(Observer*)>& f) { set.notify(f); },
                               [&](Observer* o) { set.add(o); },
                               [&](Observer* o) { set.remove(o); });
}

TEST(ObserverManagerTest, NoCallAfterRemovalReturned) {
  auto manager = ObserverManager<Observer>::create();
  raceNotificationsWithRemoval([&](const std::function<void(Observer*)>& f) { manager->notify(f); },
                               [&](Observer* o) { manager->addObserver(o); },
                               [&](Observer* o) { manager->removeObserver(o); });
}

TEST(ObserverManagerTest, CountsAndSnapshot) {
  auto manager = ObserverManager<Observer>::create();
  Observer a, b;
  manager->addObserver(&a);
  manager->addObserver(&a);
  manager->addObserver(&b);
  manager->addObserver(nullptr);
  EXPECT_EQ(manager->size(), 2);
  manager->notify([](Observer* o) { o->onEvent(); });
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(manager->removeObserver(&a), 2);
  EXPECT_EQ(manager->size(), 2);
  EXPECT_EQ(manager->removeObserver(nullptr), 0);
  EXPECT_EQ(manager->size(), 0);
}

// Two notifications on two threads whose observers each remove an observer
// of the same manager: the changes wait on each other's entries only as far
// as those can leave, so neither blocks for ever.
TEST(ObserverManagerTest, RemovalsFromConcurrentNotificationsDoNotDeadlock) {
  auto manager = ObserverManager<Observer>::create();
  Observer a, b;
  manager->addObserver(&a);
  manager->addObserver(&b);
  Latch both_inside;
  std::atomic<int> inside{0};
  auto run = [&](Observer* victim) {
    manager->notify([&](Observer*) {
      if (inside.fetch_add(1) == 1) both_inside.open();
      both_inside.wait();
      manager->removeObserver(victim);
    });
  };
  std::thread t1(run, &a);
  std::thread t2(run, &b);
  t1.join();
  t2.join();
  EXPECT_EQ(manager->size(), 0);
}

// Callbacks queued on the callback worker before a removal never run after
// it: the removal drops them.
TEST(ObserverManagerTest, RemovalDropsCallbacksQueuedOnTheCallbackWorker) {
  initUtilities();
  {
    std::shared_ptr<BaseWorker> callbacks = utilitiesContext()->threadPool->callbackWorker();
    ASSERT_NE(callbacks, nullptr);
    auto manager = ObserverManager<Observer>::create();
    Observer o;
    manager->addObserver(&o);
    Latch queued;
    std::atomic<bool> dropped{false};
    // The running task queues a notification behind itself and keeps the
    // worker busy until the removal has emptied the queue.
    callbacks->asyncCall(QOVIX_FROM_HERE, [&] {
      callbacks->asyncCall(QOVIX_FROM_HERE,
                           [&] { manager->notify([](Observer* x) { x->onEvent(); }); });
      queued.open();
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (callbacks->queue()->size() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      dropped = callbacks->queue()->size() == 0;
    });
    queued.wait();
    EXPECT_EQ(manager->removeObserver(&o), 0);
    callbacks->flushTasks(QOVIX_FROM_HERE);
    EXPECT_TRUE(dropped.load());
    EXPECT_EQ(o.calls.load(), 0);
  }
  uninitUtilities();
}

}  // namespace
}  // namespace commons
}  // namespace qovix
