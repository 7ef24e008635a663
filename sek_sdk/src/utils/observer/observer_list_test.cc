#include "sek_sdk/src/utils/observer/observer_list.h"

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "gtest/gtest.h"

namespace qovix {
namespace commons {
namespace {

struct Observer {
  std::function<void(Observer*)> onCall;
  std::atomic<int> calls{0};
  void call() {
    calls++;
    if (onCall) onCall(this);
  }
};

// Observers change the list they are being notified from: before, this
// deadlocked on the list's lock.
TEST(ObserverListTest, ObserversChangeTheListFromInsideTheirCall) {
  struct Case {
    const char* name;
    // What the first observer does to the list during the first round.
    std::function<void(ObserverList<Observer>*, Observer* self, Observer* other, Observer* added)>
        act;
    int totalAfter;
    // False when the observer that acted second is skipped in that round.
    bool bothCalledInFirstRound;
    int addedCallsInSecondRound;
  };
  const Case cases[] = {
      {"removes itself", [](auto* l, Observer* self, Observer*, Observer*) { l->remove(self); }, 1,
       true, 0},
      {"removes the other",
       [](auto* l, Observer*, Observer* other, Observer*) { l->remove(other); }, 1, false, 0},
      {"adds a third", [](auto* l, Observer*, Observer*, Observer* added) { l->add(added); }, 3,
       true, 1},
      {"clears the list", [](auto* l, Observer*, Observer*, Observer*) { l->remove(nullptr); }, 0,
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObserverList<Observer> list;
    Observer a;
    Observer b;
    Observer added;
    list.add(&a);
    list.add(&b);
    bool acted = false;
    auto act = [&](Observer* self) {
      if (acted) return;
      acted = true;
      c.act(&list, self, self == &a ? &b : &a, &added);
    };
    a.onCall = act;
    b.onCall = act;
    list.notifyAll([](Observer* o) { o->call(); });
    EXPECT_EQ(c.totalAfter, list.total());
    EXPECT_EQ(c.bothCalledInFirstRound ? 2 : 1, a.calls.load() + b.calls.load());
    const int before = added.calls.load();
    list.notifyAll([](Observer* o) { o->call(); });
    EXPECT_EQ(c.addedCallsInSecondRound, added.calls.load() - before);
  }
}

// A removal on one thread waits for the call to that observer running on
// another: after remove() returns the observer may be freed.
TEST(ObserverListTest, RemovalWaitsForACallInProgressElsewhere) {
  ObserverList<Observer> list;
  Observer o;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> call_finished{false};
  o.onCall = [&](Observer*) {
    entered.set_value();
    released.wait();
    call_finished = true;
  };
  list.add(&o);
  std::thread notifier([&] { list.notifyAll([](Observer* x) { x->call(); }); });
  entered.get_future().wait();
  std::promise<void> removing;
  std::thread remover([&] {
    removing.set_value();
    list.remove(&o);
    EXPECT_TRUE(call_finished.load());
  });
  removing.get_future().wait();
  release.set_value();
  remover.join();
  notifier.join();
  EXPECT_EQ(0, list.total());
}

}  // namespace
}  // namespace commons
}  // namespace qovix
