#include "sek_sdk/src/utils/observer/observer_set.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/test_workers.h"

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
      qovix::commons::MutexLock lock(&mutex_);
      open_ = true;
    }
    cond_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_.native());
    cond_.wait(lock, [&] { return open_; });
  }

 private:
  qovix::commons::Mutex mutex_;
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
  // The first round's notification takes the gate's lock, the second's
  // (the same thread again) enters without it.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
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
  // The add has shut the gate once a notification is skipped.
  int probe_calls = 0;
  do {
    probe_calls = 0;
    set.notify([&](Observer*) { probe_calls++; });
    if (probe_calls != 0) std::this_thread::yield();
  } while (probe_calls != 0);
  // It cannot finish while the first notification is inside.
  EXPECT_EQ(adding.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.open();
  notifier.join();
  adding.get();
  EXPECT_EQ(o.calls, 1);
  int calls = 0;
  set.notify([&](Observer*) { calls++; });
  EXPECT_EQ(calls, 2);
}

// The thread that notified first enters the gate without its lock from
// then on. Both roles of that thread keep the gate's rules: its notification
// inside is waited for by a change, and its notification that starts while
// a change waits is skipped, as those of other threads are.
TEST(MutexGateTest, TheUnlockedThreadKeepsTheGatesRules) {
  for (const bool blocked_one_is_unlocked : {true, false}) {
    SCOPED_TRACE(blocked_one_is_unlocked ? "unlocked notification inside"
                                         : "unlocked notification skipped");
    ObserverSet<Observer> set;
    Observer o;
    set.add(&o);
    Latch inside, release;
    auto blocking = [&](Observer* x) {
      inside.open();
      release.wait();
      x->onEvent();
    };
    // The probing thread notifies first when the blocked one must not.
    if (!blocked_one_is_unlocked) set.notify([](Observer*) {});
    std::thread notifier([&] {
      if (blocked_one_is_unlocked) set.notify([](Observer*) {});
      set.notify(blocking);
    });
    inside.wait();
    Observer other;
    auto adding = std::async(std::launch::async, [&] { set.add(&other); });
    int probe_calls = 0;
    do {
      probe_calls = 0;
      set.notify([&](Observer*) { probe_calls++; });
      if (probe_calls != 0) std::this_thread::yield();
    } while (probe_calls != 0);
    EXPECT_EQ(adding.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    release.open();
    notifier.join();
    adding.get();
    EXPECT_EQ(o.calls, 1);
    int calls = 0;
    set.notify([&](Observer*) { calls++; });
    EXPECT_EQ(calls, 2);
  }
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

// A notification queued on the callback worker before a removal does not
// reach the removed observer, still reaches the others, and the tasks other
// components queued on that worker are left alone. The set made without a
// worker takes the runtime's callback worker.
TEST(ObserverManagerTest, QueuedNotificationSkipsRemovedObserverAndLeavesOtherTasks) {
  initUtilities();
  {
    std::shared_ptr<BaseWorker> callbacks = utilitiesContext()->threadPool->callbackWorker();
    ASSERT_NE(callbacks, nullptr);
    auto manager = ObserverManager<Observer>::create();
    Observer removed, kept;
    manager->addObserver(&removed);
    manager->addObserver(&kept);
    // Keeps the worker busy while the rest is queued behind.
    Latch release;
    callbacks->asyncCall(QOVIX_FROM_HERE, [&] { release.wait(); });
    std::atomic<bool> foreign_ran{false};
    pthread_t delivered_on = 0;
    callbacks->asyncCall(QOVIX_FROM_HERE, [&] { foreign_ran = true; });
    EXPECT_EQ(manager->asyncNotify(QOVIX_FROM_HERE,
                                   [&](Observer* x) {
                                     delivered_on = pthread_self();
                                     x->onEvent();
                                   }),
              kWorkerOk);
    EXPECT_EQ(manager->removeObserver(&removed), 1);
    release.open();
    callbacks->flushTasks(QOVIX_FROM_HERE);
    EXPECT_TRUE(foreign_ran.load());
    EXPECT_EQ(removed.calls.load(), 0);
    EXPECT_EQ(kept.calls.load(), 1);
    EXPECT_TRUE(pthread_equal(delivered_on, callbacks->threadHandle()));
  }
  uninitUtilities();
  // Without a worker nothing can be queued.
  auto bare = ObserverManager<Observer>::create(nullptr);
  EXPECT_EQ(bare->asyncNotify(QOVIX_FROM_HERE, [](Observer*) {}), kWorkerNotValid);
}

// A notification's callable that counts how often it is built and moved.
struct CountedNotification {
  CountedNotification(std::atomic<int>* built, std::atomic<int>* moves)
      : built(built), moves(moves) {
    ++*built;
  }
  CountedNotification(const CountedNotification& other) : built(other.built), moves(other.moves) {
    ++*built;
  }
  CountedNotification(CountedNotification&& other) noexcept
      : built(other.built), moves(other.moves) {
    ++*moves;
  }
  void operator()(Observer* observer) const { observer->onEvent(); }
  std::atomic<int>* built;
  std::atomic<int>* moves;
};

// A queued notification is built in the worker's queue itself: made there
// from its arguments it is never moved, handed over it is moved once; on
// a manager without a worker it is never made.
TEST(ObserverManagerTest, QueuedNotificationIsBuiltInTheQueueAndNotMovedOnItsWay) {
  initUtilities();
  {
    std::shared_ptr<BaseWorker> callbacks = utilitiesContext()->threadPool->callbackWorker();
    ASSERT_NE(callbacks, nullptr);
    auto manager = ObserverManager<Observer>::create();
    Observer observer;
    manager->addObserver(&observer);
    std::atomic<int> built{0};
    std::atomic<int> moves{0};
    EXPECT_EQ(manager->asyncNotifyMade<CountedNotification>(QOVIX_FROM_HERE, &built, &moves),
              kWorkerOk);
    callbacks->flushTasks(QOVIX_FROM_HERE);
    EXPECT_EQ(observer.calls.load(), 1);
    EXPECT_EQ(built.load(), 1);
    EXPECT_EQ(moves.load(), 0);
    EXPECT_EQ(manager->asyncNotify(QOVIX_FROM_HERE, CountedNotification(&built, &moves)),
              kWorkerOk);
    callbacks->flushTasks(QOVIX_FROM_HERE);
    EXPECT_EQ(observer.calls.load(), 2);
    EXPECT_EQ(built.load(), 2);
    EXPECT_EQ(moves.load(), 1) << "only from the caller's value into the queue";
  }
  uninitUtilities();
  std::atomic<int> built{0};
  std::atomic<int> moves{0};
  auto bare = ObserverManager<Observer>::create(nullptr);
  EXPECT_EQ(bare->asyncNotifyMade<CountedNotification>(QOVIX_FROM_HERE, &built, &moves),
            kWorkerNotValid);
  EXPECT_EQ(built.load(), 0);
}

// A notification still queued when its manager goes does nothing; one of
// another manager queued beside it still runs.
TEST(ObserverManagerTest, NotificationQueuedForADestroyedManagerDoesNothing) {
  initUtilities();
  {
    std::shared_ptr<BaseWorker> callbacks = utilitiesContext()->threadPool->callbackWorker();
    ASSERT_NE(callbacks, nullptr);
    auto gone = ObserverManager<Observer>::create();
    auto kept = ObserverManager<Observer>::create();
    Observer of_gone, of_kept;
    gone->addObserver(&of_gone);
    kept->addObserver(&of_kept);
    Latch release;
    callbacks->asyncCall(QOVIX_FROM_HERE, [&] { release.wait(); });
    EXPECT_EQ(gone->asyncNotify(QOVIX_FROM_HERE, [](Observer* x) { x->onEvent(); }), kWorkerOk);
    EXPECT_EQ(kept->asyncNotify(QOVIX_FROM_HERE, [](Observer* x) { x->onEvent(); }), kWorkerOk);
    gone.reset();
    release.open();
    callbacks->flushTasks(QOVIX_FROM_HERE);
    EXPECT_EQ(of_gone.calls.load(), 0);
    EXPECT_EQ(of_kept.calls.load(), 1);
  }
  uninitUtilities();
}

// A manager outlives the runtime whose callback worker it posts to: it
// keeps neither the worker nor its loop, and its notifications are refused
// with the not-valid code, their callables released without running.
TEST(ObserverManagerTest, ManagerOutlivingTheRuntimeKeepsNoWorkerAndQueuesNothing) {
  initUtilities();
  std::weak_ptr<BaseWorker> callbacks = processCallbackWorker();
  ASSERT_FALSE(callbacks.expired());
  auto manager = ObserverManager<Observer>::create();
  Observer observer;
  manager->addObserver(&observer);
  EXPECT_EQ(manager->asyncNotify(QOVIX_FROM_HERE, [](Observer* x) { x->onEvent(); }), kWorkerOk);
  callbacks.lock()->flushTasks(QOVIX_FROM_HERE);
  EXPECT_EQ(observer.calls.load(), 1);
  uninitUtilities();
  EXPECT_TRUE(callbacks.expired()) << "the set keeps the callback worker alive";
  auto token = std::make_shared<int>(0);
  EXPECT_EQ(manager->asyncNotify(QOVIX_FROM_HERE, [token](Observer* x) { x->onEvent(); }),
            kWorkerNotValid);
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(observer.calls.load(), 1);
}

// Notifications from several threads race the runtime's tear-down: each is
// delivered once or refused, and a thread refused once is never accepted
// again; once the tear-down has returned every post answers the not-valid
// code (under ThreadSanitizer this is where a post reaching a worker being
// destroyed shows). While the worker stops, a post that found it valid may
// meet its queue closing (the queue's codes).
TEST(ObserverManagerTest, NotificationsRacingTheTearDownAreDeliveredOnceOrRefused) {
  constexpr int kPosters = 3;
  for (int round = 0; round < 5; ++round) {
    initUtilities();
    auto manager = ObserverManager<Observer>::create();
    Observer observer;
    manager->addObserver(&observer);
    std::atomic<int> accepted{0};
    std::atomic<bool> accepted_after_refusal{false};
    std::vector<std::thread> posters;
    for (int i = 0; i < kPosters; ++i) {
      posters.emplace_back([&] {
        bool refused = false;
        for (int n = 0; n < 200000 && !refused; ++n) {
          const int posted =
              manager->asyncNotify(QOVIX_FROM_HERE, [](Observer* x) { x->onEvent(); });
          if (posted == kWorkerOk) {
            ++accepted;
          } else {
            EXPECT_TRUE(posted == kWorkerNotValid || posted == kQueueClosed ||
                        posted == kQueueClosedMeanwhile)
                << posted;
            refused = true;
          }
        }
        if (refused &&
            manager->asyncNotify(QOVIX_FROM_HERE, [](Observer* x) { x->onEvent(); }) == kWorkerOk) {
          accepted_after_refusal = true;
        }
      });
    }
    while (accepted.load() < 16 * kPosters) std::this_thread::yield();
    uninitUtilities();
    for (std::thread& poster : posters) poster.join();
    EXPECT_FALSE(accepted_after_refusal.load());
    EXPECT_EQ(observer.calls.load(), accepted.load()) << "round " << round;
    EXPECT_EQ(manager->asyncNotify(QOVIX_FROM_HERE, [](Observer* x) { x->onEvent(); }),
              kWorkerNotValid);
  }
}

// The last reference to a manager released on its own callback worker, in
// a task queued there as the runtime goes down: the manager drops only its
// handle to the worker, so the tear-down ends with the worker gone (a set
// holding the worker would make that task release the worker's last
// reference on the worker's own thread).
TEST(ObserverManagerTest, ManagerReleasedOnItsOwnCallbackWorkerDuringTheTearDown) {
  initUtilities();
  std::shared_ptr<BaseWorker> callbacks = processCallbackWorker();
  ASSERT_NE(callbacks, nullptr);
  const pthread_t worker_thread = callbacks->threadHandle();
  std::weak_ptr<BaseWorker> watch = callbacks;
  auto manager = ObserverManager<Observer>::create();
  Observer observer;
  manager->addObserver(&observer);
  std::weak_ptr<ObserverManager<Observer>> manager_watch = manager;
  ASSERT_EQ(manager->asyncNotify(QOVIX_FROM_HERE, [](Observer* x) { x->onEvent(); }), kWorkerOk);
  pthread_t released_on = 0;
  ASSERT_EQ(callbacks->asyncCall(QOVIX_FROM_HERE,
                                 [last = std::move(manager), &released_on]() mutable {
                                   last.reset();
                                   released_on = pthread_self();
                                 }),
            kWorkerOk);
  callbacks.reset();
  uninitUtilities();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(manager_watch.expired());
  EXPECT_TRUE(pthread_equal(released_on, worker_thread));
  EXPECT_EQ(observer.calls.load(), 1);
}

// The callback worker keeps the managers it found last. Twenty managers
// (more than it keeps, several sharing each of its places) notified in
// turn each reach only their own observer; once half of them are gone,
// their notifications queued meanwhile do nothing although the worker has
// found them before, and the others still arrive.
TEST(ObserverManagerTest, ManagersFoundBeforeReachOnlyTheirOwnObserversUntilGone) {
  initUtilities();
  {
    std::shared_ptr<BaseWorker> callbacks = utilitiesContext()->threadPool->callbackWorker();
    ASSERT_NE(callbacks, nullptr);
    constexpr int kManagers = 20;
    std::vector<std::shared_ptr<ObserverManager<Observer>>> managers;
    std::vector<Observer> observers(kManagers);
    for (int i = 0; i < kManagers; ++i) {
      managers.push_back(ObserverManager<Observer>::create());
      managers.back()->addObserver(&observers[i]);
    }
    auto notify_all = [&] {
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kManagers; ++i) {
          if (managers[i] == nullptr) continue;
          EXPECT_EQ(managers[i]->asyncNotify(QOVIX_FROM_HERE, [](Observer* x) { x->onEvent(); }),
                    kWorkerOk);
        }
      }
    };
    notify_all();
    callbacks->flushTasks(QOVIX_FROM_HERE);
    for (int i = 0; i < kManagers; ++i) EXPECT_EQ(observers[i].calls.load(), 3) << i;
    Latch release;
    callbacks->asyncCall(QOVIX_FROM_HERE, [&] { release.wait(); });
    notify_all();
    for (int i = 0; i < kManagers; i += 2) managers[i].reset();
    release.open();
    callbacks->flushTasks(QOVIX_FROM_HERE);
    for (int i = 0; i < kManagers; ++i) EXPECT_EQ(observers[i].calls.load(), i % 2 ? 6 : 3) << i;
    // Notifications of the managers left still arrive after the others went.
    notify_all();
    callbacks->flushTasks(QOVIX_FROM_HERE);
    for (int i = 1; i < kManagers; i += 2) EXPECT_EQ(observers[i].calls.load(), 9) << i;
  }
  uninitUtilities();
}

// A manager's sole observer, notified on the thread that notified it first,
// is called without the manager's lock. A removal on a plain thread while
// such a call runs waits for it (the callback sees the removal, then takes
// the lock, so the removal is waiting by then) and is woken when it ends.
TEST(ObserverManagerTest, RemovalWaitsForTheSoleObserversCallAndWakesWhenItEnds) {
  auto manager = ObserverManager<Observer>::create(nullptr);
  Observer o, later;
  manager->addObserver(&o);
  OneShotEvent inside, removed;
  std::atomic<bool> callback_ended{false};
  std::atomic<bool> ended_before_removal_returned{false};
  std::thread notifier([&] {
    for (int round = 0; round < 2; ++round) {
      manager->notify([&](Observer* x) {
        x->onEvent();
        if (round == 0) return;
        inside.set();
        while (manager->size() != 0) std::this_thread::yield();
        // Takes the lock the removal holds until it waits.
        manager->addObserver(&later);
        callback_ended = true;
      });
    }
  });
  std::thread remover([&] {
    qovix::testing::waitOrAbort(&inside, "the second call");
    EXPECT_EQ(manager->removeObserver(&o), 0);
    ended_before_removal_returned = callback_ended.load();
    removed.set();
  });
  qovix::testing::waitOrAbort(&removed, "the removal");
  remover.join();
  notifier.join();
  EXPECT_TRUE(ended_before_removal_returned.load());
  EXPECT_EQ(o.calls.load(), 2);
  manager->notify([](Observer* x) { x->onEvent(); });
  EXPECT_EQ(o.calls.load(), 2);
  EXPECT_EQ(later.calls.load(), 1);
}

// The sole observer comes and goes while two threads notify (one of them
// without the lock): no call reaches it once its removal has returned, and
// every notification made while it is registered reaches it.
TEST(ObserverManagerTest, SoleObserverGetsNoCallAfterItsRemovalReturned) {
  auto manager = ObserverManager<Observer>::create(nullptr);
  constexpr int kRounds = 200;
  std::atomic<bool> stop{false};
  std::atomic<int> notifications{0};
  std::vector<std::thread> notifiers;
  for (int t = 0; t < 2; ++t) {
    notifiers.emplace_back([&] {
      while (!stop.load()) {
        manager->notify([](Observer* x) { x->onEvent(); });
        notifications++;
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    Observer o;
    manager->addObserver(&o);
    while (o.calls.load() < 2) std::this_thread::yield();
    EXPECT_EQ(manager->removeObserver(&o), 0);
    o.removed = true;
    const int seen = notifications.load();
    while (notifications.load() < seen + 4) std::this_thread::yield();
    ASSERT_EQ(o.callsAfterRemoval.load(), 0) << "round " << round;
  }
  stop = true;
  for (auto& t : notifiers) t.join();
}

// While another observer comes and goes (its removals waiting, the sole
// observer changing under the unlocked way), the observer that stays gets
// every notification exactly once.
TEST(ObserverManagerTest, ObserverThatStaysMissesNoNotificationWhileAnotherComesAndGoes) {
  auto manager = ObserverManager<Observer>::create(nullptr);
  constexpr int kNotifications = 20000;
  Observer stays, visitor;
  manager->addObserver(&stays);
  std::atomic<bool> done{false};
  std::thread changer([&] {
    while (!done.load()) {
      manager->addObserver(&visitor);
      manager->removeObserver(&visitor);
    }
  });
  std::thread notifier([&] {
    for (int i = 0; i < kNotifications; ++i) manager->notify([](Observer* x) { x->onEvent(); });
    done = true;
  });
  notifier.join();
  changer.join();
  EXPECT_EQ(stays.calls.load(), kNotifications);
}

// The two kinds of set behind one face, for the tests they share.
struct ManagerKind {
  std::shared_ptr<ObserverManager<Observer>> set = ObserverManager<Observer>::create(nullptr);
  void add(Observer* o) { set->addObserver(o); }
  int remove(Observer* o) { return set->removeObserver(o); }
  void notify(const std::function<void(Observer*)>& f) { set->notify(f); }
};
struct SetKind {
  ObserverSet<Observer> set;
  void add(Observer* o) { set.add(o); }
  int remove(Observer* o) { return set.remove(o); }
  void notify(const std::function<void(Observer*)>& f) { set.notify(f); }
};

// An observer's callback runs on worker A (the callback worker) and makes a
// synchronous call to worker B (the major worker), with or without a
// time-out, while B is removing observers of the same set. The removal
// waits for that callback, and the callback waits for B.
template <typename Kind>
class ObserverCycleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    a_->stop();
    b_->stop();
  }
  std::shared_ptr<BaseWorker> a_ = qovix::testing::makeTestWorker("ObserverA");
  std::shared_ptr<BaseWorker> b_ = qovix::testing::makeTestWorker("ObserverB");
};
using Kinds = ::testing::Types<ManagerKind, SetKind>;
TYPED_TEST_SUITE(ObserverCycleTest, Kinds);

constexpr int kCycleTimeouts[] = {-1, 60000};

// B removes the observer A is calling: B serves A's call while it waits, and
// returns only once the callback has ended.
TYPED_TEST(ObserverCycleTest, RemovalServesTheCallbackItWaitsFor) {
  for (int timeout : kCycleTimeouts) {
    SCOPED_TRACE(timeout);
    TypeParam kind;
    Observer o;
    kind.add(&o);
    OneShotEvent inside, removing, removed;
    std::atomic<int> call_result{0};
    std::atomic<bool> callback_ended{false};
    bool ended_before_removal_returned = false;
    this->a_->asyncCall(QOVIX_FROM_HERE, [&] {
      kind.notify([&](Observer* x) {
        x->onEvent();
        inside.set();
        qovix::testing::waitOrAbort(&removing, "the removal task");
        call_result = this->b_
                          ->syncCall(
                              QOVIX_FROM_HERE, [] { return 42; }, timeout)
                          .value;
        callback_ended = true;
      });
    });
    qovix::testing::waitOrAbort(&inside, "the callback");
    this->b_->asyncCall(QOVIX_FROM_HERE, [&] {
      removing.set();
      EXPECT_EQ(kind.remove(&o), 0);
      ended_before_removal_returned = callback_ended.load();
      removed.set();
    });
    qovix::testing::waitOrAbort(&removed, "the removal");
    EXPECT_EQ(call_result.load(), 42);
    EXPECT_TRUE(ended_before_removal_returned);
    this->a_->flushTasks(QOVIX_FROM_HERE);
    kind.notify([](Observer* x) { x->onEvent(); });
    EXPECT_EQ(o.calls.load(), 1);
  }
}

// The callback removes its own observer through a synchronous call to B (an
// application's callback calling an API that runs on the major worker): B
// must not wait for the callback that waits for it.
// With another observer and alone (a manager's sole observer is called
// without its lock).
TYPED_TEST(ObserverCycleTest, ObserverRemovesItselfThroughASyncCall) {
  for (int timeout : kCycleTimeouts) {
    for (bool alone : {false, true}) {
      SCOPED_TRACE(::testing::Message() << timeout << (alone ? " alone" : " with another"));
      TypeParam kind;
      Observer o, other;
      kind.add(&o);
      if (!alone) kind.add(&other);
      OneShotEvent done;
      std::atomic<int> left{-1};
      this->a_->asyncCall(QOVIX_FROM_HERE, [&] {
        kind.notify([&](Observer* x) {
          if (x != &o) return;
          left = this->b_
                     ->syncCall(
                         QOVIX_FROM_HERE, [&] { return kind.remove(x); }, timeout)
                     .value;
        });
        done.set();
      });
      qovix::testing::waitOrAbort(&done, "the self-removal");
      EXPECT_EQ(left.load(), alone ? 0 : 1);
      kind.notify([](Observer* x) { x->onEvent(); });
      EXPECT_EQ(o.calls.load(), 0);
      EXPECT_EQ(other.calls.load(), alone ? 0 : 1);
    }
  }
}

}  // namespace
}  // namespace commons
}  // namespace qovix
