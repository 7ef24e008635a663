#include "sek_sdk/src/facilities/event_bus/event_bus.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace commons {
namespace {

struct Sample {
  int poster = 0;
  int seq = 0;
  std::string text;
};

// What a handler received, kept apart from the handler so that it can be
// read after the handler is gone.
struct Received {
  qovix::commons::Mutex mutex;
  std::vector<Sample> samples;
  std::vector<const Sample*> addresses;
  std::vector<std::string> workers;  // the delivering worker's name
  std::atomic<int> calls{0};

  size_t count() {
    qovix::commons::MutexLock lock(&mutex);
    return samples.size();
  }
};

class RecordingHandler : public EventHandler<Sample> {
 public:
  explicit RecordingHandler(std::shared_ptr<Received> received) : received_(std::move(received)) {}
  void onEvent(const Sample& sample) override {
    WorkerThreadContext* current = currentWorker();
    qovix::commons::MutexLock lock(&received_->mutex);
    received_->samples.push_back(sample);
    received_->addresses.push_back(&sample);
    received_->workers.push_back(current != nullptr && current->worker != nullptr
                                     ? current->worker->name()
                                     : std::string("(none)"));
    received_->calls.fetch_add(1);
  }

 private:
  std::shared_ptr<Received> received_;
};

class IntHandler : public EventHandler<int> {
 public:
  void onEvent(const int& value) override { last = value; }
  int last = 0;
};

class EventBusTest : public ::testing::Test {
 protected:
  // A worker bound to its thread, stopped at the end of the test.
  std::shared_ptr<BaseWorker> worker(const std::string& name) {
    workers_.push_back(std::make_unique<testing::TestWorker>(name));
    return workers_.back()->shared();
  }
  static std::shared_ptr<RecordingHandler> handlerFor(const std::shared_ptr<Received>& received) {
    return std::make_shared<RecordingHandler>(received);
  }

  EventBus bus_;
  std::vector<std::unique_ptr<testing::TestWorker>> workers_;
};

TEST_F(EventBusTest, SubscriptionRules) {
  auto w = worker("bus-a");
  auto received = std::make_shared<Received>();
  auto handler = handlerFor(received);

  // An id nobody subscribed to: nothing happens, nothing is kept.
  EXPECT_EQ(bus_.post(kEventFrameReport, Sample{1, 1, "x"}), 0);
  EXPECT_EQ(bus_.idCount(), 0u);

  EXPECT_EQ(bus_.subscribe(kEventFrameReport, nullptr, w), -2);
  ASSERT_EQ(bus_.subscribe(kEventFrameReport, handler, w), 0);
  ASSERT_EQ(bus_.subscribe(kEventFrameReport, handler, w), 0);
  EXPECT_EQ(bus_.subscriptionCount(kEventFrameReport), 1u) << "the same handler is added once";
  EXPECT_EQ(handler.use_count(), 1) << "the bus holds handlers weakly";

  EXPECT_EQ(bus_.post(kEventFrameReport, Sample{1, 1, "x"}), 1);
  EXPECT_EQ(bus_.post(kEventCaptureState, Sample{1, 2, "other id"}), 0);
  w->flushTasks(QOVIX_FROM_HERE);
  ASSERT_EQ(received->count(), 1u);
  EXPECT_EQ(received->workers[0], "bus-a");
  EXPECT_EQ(received->samples[0].text, "x");

  // A released handler is dropped at the next post, and with it the id.
  handler.reset();
  EXPECT_EQ(bus_.post(kEventFrameReport, Sample{1, 3, "y"}), 0);
  EXPECT_EQ(bus_.subscriptionCount(kEventFrameReport), 0u);
  EXPECT_EQ(bus_.idCount(), 0u);
  w->flushTasks(QOVIX_FROM_HERE);
  EXPECT_EQ(received->count(), 1u);
}

TEST_F(EventBusTest, PruningKeepsTheOrderOfLiveSubscribers) {
  auto w = worker("bus-order");
  std::vector<std::shared_ptr<Received>> received;
  std::vector<std::shared_ptr<RecordingHandler>> handlers;
  for (int i = 0; i < 4; ++i) {
    received.push_back(std::make_shared<Received>());
    handlers.push_back(handlerFor(received.back()));
    ASSERT_EQ(bus_.subscribe(kEventFaces, handlers.back(), w), 0);
  }
  handlers[1].reset();
  EXPECT_EQ(bus_.post(kEventFaces, Sample{0, 1, ""}), 3);
  EXPECT_EQ(bus_.subscriptionCount(kEventFaces), 3u);
  w->flushTasks(QOVIX_FROM_HERE);
  EXPECT_EQ(received[0]->count(), 1u);
  EXPECT_EQ(received[1]->count(), 0u);
  EXPECT_EQ(received[2]->count(), 1u);
  EXPECT_EQ(received[3]->count(), 1u);
}

TEST_F(EventBusTest, EachSubscriberGetsItsOwnCopyLater) {
  auto w = worker("bus-copy");
  auto first = std::make_shared<Received>();
  auto second = std::make_shared<Received>();
  auto a = handlerFor(first);
  auto b = handlerFor(second);
  bus_.subscribe(kEventCameraFocusArea, a, w);
  bus_.subscribe(kEventCameraFocusArea, b, w);

  // Posted from a task of the subscribers' own worker: the handlers do not
  // run on the poster's stack.
  int seen_inside = -1;
  w->syncCall(QOVIX_FROM_HERE, [&] {
    Sample sample{7, 1, "before"};
    bus_.post(kEventCameraFocusArea, sample);
    sample.text = "after";
    seen_inside = first->calls.load() + second->calls.load();
    return 0;
  });
  EXPECT_EQ(seen_inside, 0);
  w->flushTasks(QOVIX_FROM_HERE);
  ASSERT_EQ(first->count(), 1u);
  ASSERT_EQ(second->count(), 1u);
  EXPECT_EQ(first->samples[0].text, "before");
  EXPECT_EQ(second->samples[0].text, "before");
  EXPECT_NE(first->addresses[0], second->addresses[0]);
}

TEST_F(EventBusTest, HandlerReleasedBeforeDeliveryIsSkipped) {
  auto w = worker("bus-late");
  auto received = std::make_shared<Received>();
  auto handler = handlerFor(received);
  bus_.subscribe(kEventCaptureState, handler, w);

  OneShotEvent release_worker;
  w->asyncCall(QOVIX_FROM_HERE, [&] { release_worker.wait(-1); });
  EXPECT_EQ(bus_.post(kEventCaptureState, Sample{1, 1, ""}), 1);
  std::weak_ptr<RecordingHandler> weak = handler;
  handler.reset();
  EXPECT_TRUE(weak.expired()) << "a queued delivery does not keep the handler";
  release_worker.set();
  w->flushTasks(QOVIX_FROM_HERE);
  EXPECT_EQ(received->count(), 0u);
}

TEST_F(EventBusTest, PayloadTypeMismatchIsNotDelivered) {
  auto w = worker("bus-type");
  auto handler = std::make_shared<IntHandler>();
  bus_.subscribe(kEventTargetBitrate, handler, w);
  EXPECT_EQ(bus_.post(kEventTargetBitrate, Sample{1, 1, ""}), 0);
  EXPECT_EQ(bus_.post(kEventTargetBitrate, 42), 1);
  w->flushTasks(QOVIX_FROM_HERE);
  EXPECT_EQ(handler->last, 42);
}

TEST_F(EventBusTest, StoppedWorkerEndsTheSubscriptionUntilResubscribed) {
  auto first_worker = worker("bus-old");
  auto received = std::make_shared<Received>();
  auto handler = handlerFor(received);
  bus_.subscribe(kEventTrackBitrateRange, handler, first_worker);
  first_worker->stop();
  EXPECT_EQ(bus_.post(kEventTrackBitrateRange, Sample{1, 1, ""}), 0);
  EXPECT_EQ(bus_.idCount(), 0u);

  auto second_worker = worker("bus-new");
  bus_.subscribe(kEventTrackBitrateRange, handler, first_worker);
  bus_.subscribe(kEventTrackBitrateRange, handler, second_worker);
  EXPECT_EQ(bus_.subscriptionCount(kEventTrackBitrateRange), 1u);
  EXPECT_EQ(bus_.post(kEventTrackBitrateRange, Sample{1, 2, ""}), 1);
  second_worker->flushTasks(QOVIX_FROM_HERE);
  ASSERT_EQ(received->count(), 1u);
  EXPECT_EQ(received->workers[0], "bus-new");
}

TEST_F(EventBusTest, DeliveryWorkerDefaults) {
  auto received = std::make_shared<Received>();
  auto handler = handlerFor(received);
  // Off any worker and without a runtime there is no worker to deliver on.
  if (utilitiesContext() == nullptr) {
    EXPECT_EQ(bus_.subscribe(kEventGlobalError, handler), -7);
  }

  // Subscribed from a task of a worker: delivered there.
  auto w = worker("bus-caller");
  SyncCallResult result =
      w->syncCall(QOVIX_FROM_HERE, [&] { return bus_.subscribe(kEventGlobalError, handler); });
  ASSERT_TRUE(result.ran());
  ASSERT_EQ(result.value, 0);
  // Subscribed from a plain thread: the pool's default worker.
  initUtilities();
  auto other = handlerFor(received);
  ASSERT_EQ(bus_.subscribe(kEventReleaseRequest, other), 0);

  bus_.post(kEventGlobalError, Sample{1, 1, "caller"});
  bus_.post(kEventReleaseRequest, Sample{1, 2, "default"});
  w->flushTasks(QOVIX_FROM_HERE);
  utilitiesContext()
      ->threadPool->getOrCreateWorker(EventBus::kDefaultWorkerName, 0)
      ->flushTasks(QOVIX_FROM_HERE);
  ASSERT_EQ(received->count(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(received->workers[i],
              received->samples[i].text == "caller" ? "bus-caller" : EventBus::kDefaultWorkerName);
  }
  other.reset();
  handler.reset();
  uninitUtilities();
}

class CountedAttachment : public EventBusAttachment {
 public:
  void addRef() override { ++count; }
  void release() override { --count; }
  int count = 0;
};

TEST_F(EventBusTest, AttachmentReferences) {
  EXPECT_FALSE(bus_.retainAttachment()) << "nothing attached";
  bus_.releaseRetainedAttachment();
  CountedAttachment object;
  bus_.setAttachment(&object);
  EXPECT_EQ(object.count, 1);
  EXPECT_TRUE(bus_.retainAttachment());
  EXPECT_EQ(object.count, 2);
  bus_.releaseRetainedAttachment();
  bus_.releaseRetainedAttachment();
  EXPECT_EQ(object.count, 1) << "only what the service took is given back";
  EXPECT_TRUE(bus_.retainAttachment());
  EXPECT_TRUE(bus_.retainAttachment());
  bus_.setAttachment(nullptr);
  EXPECT_EQ(object.count, 0);
}

TEST(ProcessEventBusTest, InstalledBusIsShared) {
  // The process globals may have installed theirs already; it comes back.
  std::shared_ptr<EventBus> installed = processEventBus();
  auto bus = std::make_shared<EventBus>();
  setProcessEventBus(bus);
  EXPECT_EQ(processEventBus(), bus);
  setProcessEventBus(nullptr);
  EXPECT_EQ(processEventBus(), nullptr);
  EXPECT_EQ(bus.use_count(), 1);
  setProcessEventBus(installed);
}

// Handlers checking their own per-poster order; their record outlives them.
struct OrderRecord {
  qovix::commons::Mutex mutex;
  std::vector<int> next;  // the sequence number expected next, per poster
  int delivered = 0;
  int outOfOrder = 0;  // repeats or reordering
  int gaps = 0;
};

class OrderHandler : public EventHandler<Sample> {
 public:
  OrderHandler(std::shared_ptr<OrderRecord> record, int posters) : record_(std::move(record)) {
    record_->next.assign(static_cast<size_t>(posters), 0);
  }
  void onEvent(const Sample& sample) override {
    qovix::commons::MutexLock lock(&record_->mutex);
    int& next = record_->next[static_cast<size_t>(sample.poster)];
    if (sample.seq < next) ++record_->outOfOrder;
    if (sample.seq > next) ++record_->gaps;
    next = sample.seq + 1;
    ++record_->delivered;
  }

 private:
  std::shared_ptr<OrderRecord> record_;
};

TEST_F(EventBusTest, PostsFromFourThreadsWhileHandlersAreReleased) {
  constexpr int kPosters = 4;
  constexpr int kEvents = 300;
  constexpr int kHandlers = 8;
  std::shared_ptr<BaseWorker> delivery[] = {worker("bus-stress-1"), worker("bus-stress-2")};
  std::vector<std::shared_ptr<OrderRecord>> records;
  std::vector<std::shared_ptr<OrderHandler>> handlers;
  for (int i = 0; i < kHandlers; ++i) {
    records.push_back(std::make_shared<OrderRecord>());
    handlers.push_back(std::make_shared<OrderHandler>(records.back(), kPosters));
    ASSERT_EQ(bus_.subscribe(kEventFrameReport, handlers.back(), delivery[i % 2]), 0);
  }

  std::atomic<int> posted{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([this, p, &posted] {
      for (int seq = 0; seq < kEvents; ++seq) {
        bus_.post(kEventFrameReport, Sample{p, seq, "frame"});
        posted.fetch_add(1);
      }
    });
  }
  // Odd handlers go while the posts run.
  for (int i = 1; i < kHandlers; i += 2) {
    while (posted.load() < (kPosters * kEvents) * i / (kHandlers + 1)) std::this_thread::yield();
    handlers[static_cast<size_t>(i)].reset();
  }
  for (auto& thread : posters) thread.join();
  for (auto& w : delivery) w->flushTasks(QOVIX_FROM_HERE);

  for (int i = 0; i < kHandlers; ++i) {
    OrderRecord& record = *records[static_cast<size_t>(i)];
    qovix::commons::MutexLock lock(&record.mutex);
    EXPECT_EQ(record.outOfOrder, 0) << "handler " << i;
    if (i % 2 == 0) {
      EXPECT_EQ(record.delivered, kPosters * kEvents) << "live handler " << i;
      EXPECT_EQ(record.gaps, 0) << "live handler " << i;
    } else {
      EXPECT_LE(record.delivered, kPosters * kEvents) << "released handler " << i;
    }
  }
  EXPECT_EQ(bus_.post(kEventFrameReport, Sample{0, kEvents, ""}), kHandlers / 2);
  EXPECT_EQ(bus_.subscriptionCount(kEventFrameReport), static_cast<size_t>(kHandlers / 2));
}

}  // namespace
}  // namespace commons
}  // namespace qovix
