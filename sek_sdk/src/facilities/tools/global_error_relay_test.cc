#include "sek_sdk/src/facilities/tools/global_error_relay.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/task_location.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace util {
namespace {

using commons::BaseWorker;

// The event bus's kind-4 subscriptions: each event runs on its
// subscription's worker, and post() returns once every handler has run.
class FakeGlobalErrorBus : public GlobalErrorSubscriptions {
 public:
  struct Subscription {
    std::weak_ptr<GlobalErrorHandler> handler;
    std::shared_ptr<BaseWorker> worker;
  };

  bool subscribeOnce(std::weak_ptr<GlobalErrorHandler> handler,
                     std::shared_ptr<BaseWorker> worker) override {
    qovix::commons::MutexLock lock(&mutex_);
    std::shared_ptr<GlobalErrorHandler> wanted = handler.lock();
    for (const Subscription& s : subscriptions_) {
      if (s.handler.lock() == wanted) return false;
    }
    subscriptions_.push_back({std::move(handler), std::move(worker)});
    return true;
  }

  void post(const GlobalErrorEvent& event) {
    for (const Subscription& s : subscriptions()) {
      s.worker->syncCall(QOVIX_FROM_HERE, [&s, &event] {
        if (std::shared_ptr<GlobalErrorHandler> handler = s.handler.lock()) {
          handler->onGlobalError(event);
        }
        return 0;
      });
    }
  }

  std::vector<Subscription> subscriptions() {
    qovix::commons::MutexLock lock(&mutex_);
    return subscriptions_;
  }

 private:
  qovix::commons::Mutex mutex_;
  std::vector<Subscription> subscriptions_;
};

class RecordingConnection : public GlobalErrorConnection {
 public:
  void onGlobalError(int32_t code, const std::string& message) override {
    qovix::commons::MutexLock lock(&mutex_);
    heard_.emplace_back(code, message);
  }
  std::vector<std::pair<int32_t, std::string>> events() {
    qovix::commons::MutexLock lock(&mutex_);
    return heard_;
  }

 private:
  qovix::commons::Mutex mutex_;
  std::vector<std::pair<int32_t, std::string>> heard_;
};

using Heard = std::vector<std::pair<int32_t, std::string>>;

GlobalErrorEvent event(int32_t code) { return {code * 100, code, "error " + std::to_string(code)}; }

class GlobalErrorRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    worker_ = commons::utilitiesContext()->threadPool->getOrCreateWorker("relay_test", 0);
    ASSERT_NE(worker_, nullptr);
    relay_ = GlobalErrorRelay::create();
    ASSERT_EQ(subscribeGlobalErrorRelay(&bus_, relay_, worker_), 0);
  }
  void TearDown() override {
    relay_.reset();
    worker_.reset();
    commons::uninitUtilities();
  }

  FakeGlobalErrorBus bus_;
  std::shared_ptr<BaseWorker> worker_;
  std::shared_ptr<GlobalErrorRelay> relay_;
};

TEST_F(GlobalErrorRelayTest, LateConnectionsHearTheLastThreeEventsFirst) {
  RecordingConnection early;
  relay_->addConnection(&early);
  relay_->addConnection(nullptr);
  EXPECT_TRUE(early.events().empty());
  for (int32_t code = 1; code <= 4; ++code) bus_.post(event(code));
  EXPECT_EQ(early.events(),
            (Heard{{1, "error 1"}, {2, "error 2"}, {3, "error 3"}, {4, "error 4"}}));
  std::vector<GlobalErrorEvent> stored = relay_->storedEvents();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].value, 200);

  RecordingConnection late;
  relay_->addConnection(&late);
  relay_->addConnection(&late);  // one entry; nothing told twice
  EXPECT_EQ(late.events(), (Heard{{2, "error 2"}, {3, "error 3"}, {4, "error 4"}}));
  bus_.post(event(5));
  EXPECT_EQ(late.events().size(), 4u);
  EXPECT_EQ(late.events().back(), (std::pair<int32_t, std::string>{5, "error 5"}));

  RecordingConnection stranger;
  relay_->removeConnection(&stranger);
  relay_->removeConnection(&early);
  bus_.post(event(6));
  EXPECT_EQ(early.events().size(), 5u);
  EXPECT_EQ(late.events().size(), 5u);

  // Fewer than three stored: replayed from the first.
  auto fresh = GlobalErrorRelay::create();
  fresh->onGlobalError(event(7));
  RecordingConnection one;
  fresh->addConnection(&one);
  EXPECT_EQ(one.events(), (Heard{{7, "error 7"}}));
}

TEST_F(GlobalErrorRelayTest, RegisterHandsTheStoredEventsToTheCaller) {
  for (int32_t code = 1; code <= 4; ++code) relay_->onGlobalError(event(code));
  RecordingConnection connection;
  std::vector<GlobalErrorEvent> stored = relay_->registerConnection(&connection);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].code, 2);
  EXPECT_EQ(stored[2].code, 4);
  EXPECT_TRUE(connection.events().empty()) << "the caller delivers them";
  EXPECT_TRUE(relay_->registerConnection(&connection).empty()) << "already registered";
  EXPECT_TRUE(relay_->registerConnection(nullptr).empty());
  // Registered: later events arrive, and the relay's lock is free for a
  // connection that registers another from its own delivery.
  RecordingConnection other;
  for (const GlobalErrorEvent& e : stored) {
    connection.onGlobalError(e.code, e.message);
    relay_->addConnection(&other);
  }
  bus_.post(event(5));
  EXPECT_EQ(connection.events().back(), (std::pair<int32_t, std::string>{5, "error 5"}));
  EXPECT_EQ(other.events().size(), 4u);
  relay_->removeConnection(&connection);
  relay_->removeConnection(&other);
}

TEST_F(GlobalErrorRelayTest, SubscribesOnceOnTheChosenWorker) {
  EXPECT_EQ(subscribeGlobalErrorRelay(&bus_, relay_, nullptr), 0);
  ASSERT_EQ(bus_.subscriptions().size(), 1u);
  EXPECT_EQ(bus_.subscriptions()[0].worker, worker_);
  EXPECT_EQ(subscribeGlobalErrorRelay(nullptr, relay_, nullptr), -2);
  EXPECT_EQ(subscribeGlobalErrorRelay(&bus_, nullptr, nullptr), -2);

  // From a worker's task: that worker; elsewhere the event notifier worker.
  FakeGlobalErrorBus from_task;
  auto relay = GlobalErrorRelay::create();
  worker_->syncCall(QOVIX_FROM_HERE,
                    [&] { return subscribeGlobalErrorRelay(&from_task, relay, nullptr); });
  ASSERT_EQ(from_task.subscriptions().size(), 1u);
  EXPECT_EQ(from_task.subscriptions()[0].worker, worker_);
  FakeGlobalErrorBus from_thread;
  EXPECT_EQ(subscribeGlobalErrorRelay(&from_thread, relay, nullptr), 0);
  ASSERT_EQ(from_thread.subscriptions().size(), 1u);
  EXPECT_EQ(
      from_thread.subscriptions()[0].worker,
      commons::utilitiesContext()->threadPool->getOrCreateWorker("DefaultEventNotifierWorker", 1));
}

// The process's bus itself: one subscription however often the relay
// subscribes, every posted error told once, on the relay's worker.
TEST_F(GlobalErrorRelayTest, TheEventBusCarriesGlobalErrorsToTheRelayOnce) {
  commons::EventBus bus;
  auto relay = GlobalErrorRelay::create();
  EXPECT_EQ(subscribeGlobalErrorRelay(&bus, relay, worker_), 0);
  EXPECT_EQ(subscribeGlobalErrorRelay(&bus, relay, nullptr), 0);
  EXPECT_EQ(bus.subscriptionCount(commons::kEventGlobalError), 1u);
  EXPECT_FALSE(bus.subscribeOnce(relay, worker_));

  struct Heard : GlobalErrorConnection {
    void onGlobalError(int32_t code, const std::string& message) override {
      const bool on_worker = worker->onOwnThread();
      notifier.update([&] { events.push_back({code, message, on_worker}); });
    }
    struct Event {
      int32_t code;
      std::string message;
      bool onWorker;
    };
    std::shared_ptr<BaseWorker> worker;
    testing::Notifier notifier;
    std::vector<Event> events;
  } heard;
  heard.worker = worker_;
  relay->addConnection(&heard);
  EXPECT_EQ(bus.post(commons::kEventGlobalError, event(8)), 1);
  EXPECT_EQ(bus.post(commons::kEventGlobalError, event(9)), 1);
  ASSERT_TRUE(heard.notifier.waitUntil([&] { return heard.events.size() == 2; }));
  EXPECT_EQ(heard.events[0].code, 8);
  EXPECT_EQ(heard.events[1].message, "error 9");
  EXPECT_TRUE(heard.events[0].onWorker && heard.events[1].onWorker);
  relay->removeConnection(&heard);
  // The delivery of event 9 holds the relay until its task is done with it:
  // a task behind it on the worker runs once that one has ended.
  worker_->syncCall(QOVIX_FROM_HERE, [] { return 0; });
  relay.reset();
  // A relay gone ends its subscription.
  EXPECT_EQ(bus.post(commons::kEventGlobalError, event(10)), 0);
  EXPECT_EQ(bus.subscriptionCount(commons::kEventGlobalError), 0u);
}

TEST(GlobalErrorRelayInstanceTest, OnePerProcessWhileHeld) {
  std::shared_ptr<GlobalErrorRelay> first = GlobalErrorRelay::instance();
  EXPECT_EQ(GlobalErrorRelay::instance(), first);
  first->onGlobalError(event(1));
  first.reset();
  // The last release destroyed it: a new one remembers nothing.
  EXPECT_TRUE(GlobalErrorRelay::instance()->storedEvents().empty());
}

TEST(GlobalErrorRelayInstanceTest, NothingSubscribesWithoutARuntime) {
  // Other tests of this binary leave the process-wide runtime running, so the
  // check runs in a fresh copy of the binary that runs only this test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeGlobalErrorBus bus;
        const bool refused =
            commons::utilitiesContext() == nullptr &&
            subscribeGlobalErrorRelay(&bus, GlobalErrorRelay::instance(), nullptr) == -7;
        std::exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Run under ThreadSanitizer: once removeConnection() returns, the connection
// is not called again, though events keep arriving on the worker.
TEST_F(GlobalErrorRelayTest, RemovalRacingANotificationEndsTheCalls) {
  class Guarded : public GlobalErrorConnection {
   public:
    void onGlobalError(int32_t, const std::string&) override {
      if (removed.load()) late_calls.fetch_add(1);
      calls.fetch_add(1);
    }
    std::atomic<bool> removed{false};
    std::atomic<int> calls{0};
    std::atomic<int> late_calls{0};
  };
  for (int round = 0; round < 20; ++round) {
    Guarded connection;
    relay_->addConnection(&connection);
    std::atomic<bool> stop{false};
    std::thread poster([&] {
      int32_t code = 0;
      while (!stop.load()) bus_.post(event(++code));
    });
    while (connection.calls.load() < 3) std::this_thread::yield();
    relay_->removeConnection(&connection);
    connection.removed.store(true);
    int calls_at_removal = connection.calls.load();
    bus_.post(event(-1));
    stop.store(true);
    poster.join();
    EXPECT_EQ(connection.late_calls.load(), 0);
    EXPECT_EQ(connection.calls.load(), calls_at_removal);
  }
}

}  // namespace
}  // namespace util
}  // namespace qovix
