#include "media_engine2/webrtc/rtc_base/message_queue.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/socket_server.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace rtc {
namespace {

// Keeps the lines of one severity and above while it lives.
class CapturedLog : public LogLineSink {
 public:
  explicit CapturedLog(LogSeverity threshold) {
    SetLogToStderr(false);
    AddLogSink(this, threshold);
  }
  ~CapturedLog() override {
    RemoveLogSink(this);
    SetLogToStderr(true);
  }
  void OnLogLine(const std::string& text, LogSeverity /*severity*/) override {
    ScopedMutexLock lock(&mutex_);
    lines_.push_back(text);
  }
  int Count(const std::string& part) {
    ScopedMutexLock lock(&mutex_);
    int count = 0;
    for (const std::string& line : lines_) count += line.find(part) != std::string::npos;
    return count;
  }

 private:
  Mutex mutex_;
  std::vector<std::string> lines_;
};

// A socket server that records its waits. With a fake clock it lets the
// waited time pass on that clock instead of sleeping.
class RecordingSocketServer : public EventSocketServer {
 public:
  explicit RecordingSocketServer(ScopedFakeClock* clock = nullptr) : clock_(clock) {}
  bool Wait(int cms, bool process_io) override {
    waits.push_back(cms);
    if (clock_ == nullptr) return EventSocketServer::Wait(cms, process_io);
    clock_->AdvanceMs(cms);
    return true;
  }
  std::vector<int> waits;

 private:
  ScopedFakeClock* const clock_;
};

// Payload that counts its destruction.
class CountedData : public MessageData {
 public:
  explicit CountedData(int* destroyed) : destroyed_(destroyed) {}
  ~CountedData() override { ++*destroyed_; }

 private:
  int* const destroyed_;
};

// Records the ids it gets and, optionally, lets time pass while it runs.
class RecordingHandler : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    ids.push_back(msg->message_id);
    delete msg->pdata;
    if (clock != nullptr) clock->AdvanceMs(run_ms);
  }
  std::vector<uint32_t> ids;
  ScopedFakeClock* clock = nullptr;
  int run_ms = 0;
};

// Takes every ready message and runs it.
std::vector<uint32_t> Drain(MessageQueue* queue, RecordingHandler* handler) {
  Message msg;
  while (queue->Get(&msg, 0)) queue->Dispatch(&msg);
  return handler->ids;
}

TEST(MessageQueueTest, DelayedMessagesRunInTimeOrderAfterReadyOnes) {
  ScopedFakeClock clock;
  MessageQueue queue(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
  RecordingHandler handler;
  const int64_t now = ClockNowMillis();
  queue.PostAt(RTC_FROM_HERE, now + 10, &handler, 1);
  queue.PostAt(RTC_FROM_HERE, now + 10, &handler, 2);  // same time: posting order
  queue.PostDelayed(RTC_FROM_HERE, 5, &handler, 3);
  queue.PostDelayed(RTC_FROM_HERE, 30, &handler, 4);  // not due below
  queue.Post(RTC_FROM_HERE, &handler, 5);
  EXPECT_EQ(queue.GetDelay(), 0);

  clock.AdvanceMs(20);
  queue.Post(RTC_FROM_HERE, &handler, 6);
  // Due delayed messages line up behind the ones already waiting.
  EXPECT_EQ(Drain(&queue, &handler), (std::vector<uint32_t>{5, 6, 3, 1, 2}));
  EXPECT_EQ(queue.GetDelay(), 10);
  clock.AdvanceMs(10);
  EXPECT_EQ(Drain(&queue, &handler), (std::vector<uint32_t>{5, 6, 3, 1, 2, 4}));
  EXPECT_EQ(queue.GetDelay(), -1);
}

TEST(MessageQueueTest, GetWithoutWaitTriesTheSocketServerOnce) {
  RecordingSocketServer ss;
  MessageQueue queue(&ss, true);
  Message msg;
  EXPECT_FALSE(queue.Get(&msg, 0));
  EXPECT_EQ(ss.waits, std::vector<int>{0});
}

TEST(MessageQueueTest, GetWaitsUntilTheNextDelayedMessageOrItsLimit) {
  ScopedFakeClock clock;
  RecordingSocketServer ss(&clock);
  MessageQueue queue(&ss, true);
  RecordingHandler handler;
  queue.PostDelayed(RTC_FROM_HERE, 7, &handler, 1);
  queue.PostDelayed(RTC_FROM_HERE, 100, &handler, 2);
  Message msg;
  ASSERT_TRUE(queue.Get(&msg, 50));
  EXPECT_EQ(msg.message_id, 1u);
  EXPECT_EQ(ss.waits, std::vector<int>{7});

  ss.waits.clear();
  EXPECT_FALSE(queue.Get(&msg, 50));  // the next one is due later than the limit
  EXPECT_EQ(ss.waits, std::vector<int>{50});
  ASSERT_TRUE(queue.Get(&msg, MessageQueue::kForever));
  EXPECT_EQ(msg.message_id, 2u);
  EXPECT_EQ(ss.waits, (std::vector<int>{50, 43}));
}

TEST(MessageQueueTest, ThirtyTwoBitRunTimesArePlacedNearNow) {
  ScopedFakeClock clock;
  clock.AdvanceMs(int64_t{1} << 32);  // an uptime beyond 49 days
  MessageQueue queue(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
  RecordingHandler handler;
  queue.PostAt(RTC_FROM_HERE, static_cast<uint32_t>(ClockNowMillis() + 10), &handler, 1);
  Message msg;
  EXPECT_FALSE(queue.Get(&msg, 0));
  EXPECT_EQ(queue.GetDelay(), 10);
  clock.AdvanceMs(10);
  EXPECT_TRUE(queue.Get(&msg, 0));
}

TEST(MessageQueueTest, LateTimeSensitiveMessagesAreLogged) {
  ScopedFakeClock clock;
  CapturedLog log(LS_WARNING);
  MessageQueue queue(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
  RecordingHandler handler;
  Message msg;

  queue.Post(RTC_FROM_HERE, &handler, 7, nullptr, /*time_sensitive=*/true);
  clock.AdvanceMs(150);  // exactly at its deadline: not late
  ASSERT_TRUE(queue.Get(&msg, 0));
  EXPECT_EQ(log.Count("delay:"), 0);

  queue.Post(RTC_FROM_HERE, &handler, 7, nullptr, /*time_sensitive=*/true);
  clock.AdvanceMs(170);
  ASSERT_TRUE(queue.Get(&msg, 0));
  EXPECT_EQ(log.Count("Get: id: 7  delay: 170ms"), 1);
}

TEST(MessageQueueTest, SlowHandlersAreReported) {
  ScopedFakeClock clock;
  CapturedLog log(LS_INFO);
  MessageQueue queue(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
  RecordingHandler handler;
  handler.clock = &clock;
  const SourceLocation from("PostingFunction", "posting_file.cc:12");
  for (int run_ms : {49, 50, 80}) {
    handler.run_ms = run_ms;
    queue.Post(from, &handler, 1);
    Message msg;
    ASSERT_TRUE(queue.Get(&msg, 0));
    queue.Dispatch(&msg);
  }
  EXPECT_EQ(log.Count("Message took 49ms"), 0);
  EXPECT_EQ(log.Count("Message took 50ms to dispatch. Posted from: "
                      "PostingFunction@posting_file.cc:12"),
            1);
  EXPECT_EQ(log.Count("Message took 80ms"), 1);
}

// Quick messages taken one after another share their clock readings (one
// ends where the next starts); time the owner spends idle, or before a
// dispatch called directly, never counts toward a dispatch.
TEST(MessageQueueTest, OnlyTheHandlersOwnTimeIsReportedAsSlow) {
  ScopedFakeClock clock;
  CapturedLog log(LS_INFO);
  MessageQueue queue(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
  RecordingHandler handler;
  handler.clock = &clock;
  Message msg;
  handler.run_ms = 30;
  queue.Post(RTC_FROM_HERE, &handler, 1);
  queue.Post(RTC_FROM_HERE, &handler, 2);
  ASSERT_TRUE(queue.Get(&msg, 0));
  queue.Dispatch(&msg);
  ASSERT_TRUE(queue.Get(&msg, 0));
  queue.Dispatch(&msg);
  // The owner finds nothing, then stays idle for 80 ms.
  EXPECT_FALSE(queue.Get(&msg, 0));
  clock.AdvanceMs(80);
  handler.run_ms = 0;
  queue.Post(RTC_FROM_HERE, &handler, 3);
  ASSERT_TRUE(queue.Get(&msg, 0));
  queue.Dispatch(&msg);
  clock.AdvanceMs(80);
  Message direct;
  direct.phandler = &handler;
  direct.message_id = 4;
  queue.Dispatch(&direct);
  EXPECT_EQ(handler.ids, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(log.Count("Message took"), 0);
  // A slow one is still seen after a quick one.
  handler.run_ms = 60;
  queue.Post(RTC_FROM_HERE, &handler, 5);
  ASSERT_TRUE(queue.Get(&msg, 0));
  queue.Dispatch(&msg);
  EXPECT_EQ(log.Count("Message took 60ms"), 1);
}

TEST(MessageQueueTest, DestroyedHandlerLeavesNoMessagesInInitialisedQueues) {
  MessageQueue registered(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
  MessageQueue unregistered(std::unique_ptr<SocketServer>(new EventSocketServer()), false);
  RecordingHandler other;
  int destroyed = 0;
  auto handler = std::make_unique<RecordingHandler>();
  registered.Post(RTC_FROM_HERE, handler.get(), 1, new CountedData(&destroyed));
  registered.PostDelayed(RTC_FROM_HERE, 1000, handler.get(), 2, new CountedData(&destroyed));
  registered.Post(RTC_FROM_HERE, &other, 3);
  unregistered.Post(RTC_FROM_HERE, handler.get(), 4, new CountedData(&destroyed));

  handler.reset();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(registered.size(), 1u);  // only the other handler's message
  EXPECT_EQ(unregistered.size(), 1u);
  unregistered.Clear(nullptr);
  EXPECT_EQ(destroyed, 3);
}

TEST(MessageQueueTest, ClearMatchesHandlerAndIdEverywhere) {
  ScopedFakeClock clock;
  MessageQueue queue(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
  RecordingHandler a;
  RecordingHandler b;
  int destroyed = 0;
  queue.Post(RTC_FROM_HERE, &a, 1);
  queue.Post(RTC_FROM_HERE, &a, 2, new CountedData(&destroyed));
  queue.Post(RTC_FROM_HERE, &b, 2);
  for (int i = 0; i < 6; ++i) queue.PostDelayed(RTC_FROM_HERE, 10 + i, i % 2 ? &a : &b, 10 + i);
  Message peeked;
  ASSERT_TRUE(queue.Peek(&peeked));
  EXPECT_EQ(peeked.message_id, 1u);

  MessageList removed;
  queue.Clear(&a, kMQIdAny, &removed);  // the peeked one, a list entry, three delayed
  EXPECT_EQ(removed.size(), 5u);
  EXPECT_EQ(destroyed, 0);  // moved to the list, not deleted
  for (const Message& msg : removed) delete msg.pdata;
  EXPECT_EQ(destroyed, 1);

  queue.Clear(nullptr, 12);  // one of b's delayed messages, by id alone
  clock.AdvanceMs(100);
  Drain(&queue, &b);
  EXPECT_EQ(b.ids, (std::vector<uint32_t>{2, 10, 14}));  // the rest keep their order
  EXPECT_TRUE(a.ids.empty());
}

// Get() takes the ready messages in one step and hands them out one by one:
// a Clear() or a handler's destruction meanwhile still reaches the ones not
// yet handed out, and the others keep their place ahead of later posts.
TEST(MessageQueueTest, ClearReachesReadyMessagesAlreadyTakenByGet) {
  MessageQueue queue(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
  RecordingHandler a;
  RecordingHandler b;
  auto doomed = std::make_unique<RecordingHandler>();
  int destroyed = 0;
  queue.Post(RTC_FROM_HERE, &a, 1);
  queue.Post(RTC_FROM_HERE, &b, 2);
  queue.Post(RTC_FROM_HERE, &a, 3, new CountedData(&destroyed));
  queue.Post(RTC_FROM_HERE, doomed.get(), 4, new CountedData(&destroyed));
  queue.Post(RTC_FROM_HERE, &b, 5);
  queue.Post(RTC_FROM_HERE, &a, 6);
  Message msg;
  ASSERT_TRUE(queue.Get(&msg, 0));
  queue.Dispatch(&msg);
  EXPECT_EQ(queue.size(), 5u);

  MessageList removed;
  queue.Clear(&a, kMQIdAny, &removed);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed.front().message_id, 3u);
  EXPECT_EQ(removed.back().message_id, 6u);
  for (const Message& m : removed) delete m.pdata;
  EXPECT_EQ(destroyed, 1);

  ASSERT_TRUE(queue.Get(&msg, 0));
  queue.Dispatch(&msg);
  doomed.reset();  // its message was taken with the others, and never runs
  EXPECT_EQ(destroyed, 2);
  queue.Post(RTC_FROM_HERE, &b, 7);
  EXPECT_EQ(queue.size(), 2u);
  Drain(&queue, &b);
  EXPECT_EQ(a.ids, std::vector<uint32_t>{1});
  EXPECT_EQ(b.ids, (std::vector<uint32_t>{2, 5, 7}));
}

// Two queues' owners hand a message back and forth, each sleeping whenever
// it has nothing: every post lands somewhere between the other owner's last
// look and its sleep, and a lost wake-up would stop the exchange for good.
TEST(MessageQueueTest, PostsRacingTheOwnerGoingToSleepAreNeverLost) {
  constexpr uint32_t kRounds = 20000;
  MessageQueue first(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
  MessageQueue second(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
  class Relay : public MessageHandler {
   public:
    Relay(MessageQueue* to, MessageHandler** peer) : to_(to), peer_(peer) {}
    void OnMessage(Message* msg) override {
      last = msg->message_id;
      if (msg->message_id < kRounds) to_->Post(RTC_FROM_HERE, *peer_, msg->message_id + 1);
    }
    uint32_t last = 0;

   private:
    MessageQueue* const to_;
    MessageHandler** const peer_;
  };
  MessageHandler* to_second = nullptr;
  MessageHandler* to_first = nullptr;
  Relay on_first(&second, &to_second);
  Relay on_second(&first, &to_first);
  to_second = &on_second;
  to_first = &on_first;
  auto serve = [](MessageQueue* queue, Relay* relay, uint32_t last) {
    Message msg;
    while (relay->last + 1 < last && queue->Get(&msg)) queue->Dispatch(&msg);
  };
  // The first owner sees the odd numbers up to kRounds - 1, the second the
  // even ones up to kRounds.
  std::thread second_owner(serve, &second, &on_second, kRounds + 1);
  first.Post(RTC_FROM_HERE, &on_first, 1);
  serve(&first, &on_first, kRounds);
  second_owner.join();
  EXPECT_EQ(on_first.last, kRounds - 1);
  EXPECT_EQ(on_second.last, kRounds);
}

TEST(MessageQueueTest, QuitDropsPostsAndRestartResumes) {
  MessageQueue queue(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
  RecordingHandler handler;
  int destroyed = 0;
  queue.Quit();
  EXPECT_TRUE(queue.IsQuitting());
  EXPECT_FALSE(queue.IsProcessingMessages());
  queue.Post(RTC_FROM_HERE, &handler, 1, new CountedData(&destroyed));
  queue.PostDelayed(RTC_FROM_HERE, 0, &handler, 2, new CountedData(&destroyed));
  EXPECT_EQ(destroyed, 2);
  Message msg;
  EXPECT_FALSE(queue.Get(&msg, MessageQueue::kForever));  // does not block

  queue.Restart();
  queue.Post(RTC_FROM_HERE, &handler, 3);
  EXPECT_EQ(Drain(&queue, &handler), std::vector<uint32_t>{3});
}

TEST(MessageQueueTest, DisposedObjectsAreDeletedNotDispatched) {
  MessageQueue queue(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
  RecordingHandler handler;
  int destroyed = 0;
  queue.Dispose(new CountedData(&destroyed));
  queue.Post(RTC_FROM_HERE, &handler, 1);
  Message msg;
  ASSERT_TRUE(queue.Get(&msg, 0));
  EXPECT_EQ(msg.message_id, 1u);
  EXPECT_EQ(destroyed, 1);
}

TEST(MessageQueueTest, PostFromAnotherThreadWakesAWaitingGet) {
  MessageQueue queue(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
  RecordingHandler handler;
  std::thread poster([&] { queue.Post(RTC_FROM_HERE, &handler, 9); });
  Message msg;
  ASSERT_TRUE(queue.Get(&msg, MessageQueue::kForever));
  EXPECT_EQ(msg.message_id, 9u);
  poster.join();
}

// Counts the wake-ups asked of it.
class WakeCountingSocketServer : public EventSocketServer {
 public:
  void WakeUp() override {
    ++wake_ups;
    EventSocketServer::WakeUp();
  }
  int wake_ups = 0;
};

// Get() takes every ready message before it waits, so only a post that finds
// no ready message can find the owner asleep; delayed posts and quitting
// always wake it, to have it look at its next due time or end.
TEST(MessageQueueTest, OnlyAPostToAnEmptyListWakesTheOwner) {
  struct Step {
    enum Kind { kPost, kPostDelayed, kDrain, kQuit } kind;
    int wake_ups_after;
  };
  const std::vector<Step> steps = {
      {Step::kPost, 1},        {Step::kPost, 1},  {Step::kPost, 1}, {Step::kDrain, 1},
      {Step::kPost, 2},        {Step::kDrain, 2}, {Step::kPost, 3}, {Step::kPostDelayed, 4},
      {Step::kPostDelayed, 5}, {Step::kPost, 5},  {Step::kQuit, 6},
  };
  auto* server = new WakeCountingSocketServer();
  MessageQueue queue(std::unique_ptr<SocketServer>(server), true);
  RecordingHandler handler;
  for (size_t i = 0; i < steps.size(); ++i) {
    switch (steps[i].kind) {
      case Step::kPost:
        queue.Post(RTC_FROM_HERE, &handler, static_cast<uint32_t>(i));
        break;
      case Step::kPostDelayed:
        queue.PostDelayed(RTC_FROM_HERE, 60000, &handler, static_cast<uint32_t>(i));
        break;
      case Step::kDrain:
        Drain(&queue, &handler);
        break;
      case Step::kQuit:
        queue.Quit();
        break;
    }
    EXPECT_EQ(server->wake_ups, steps[i].wake_ups_after) << "after step " << i;
  }
  queue.Clear(nullptr);
}

// An owner that holds a batch looks at the list under the lock before it
// waits, also once it has claimed every message of the batch: a post then
// needs no wake-up. Once the owner has found the list empty, one does.
TEST(MessageQueueTest, APostWhileTheOwnerHoldsABatchNeedsNoWakeUp) {
  auto* server = new WakeCountingSocketServer();
  MessageQueue queue(std::unique_ptr<SocketServer>(server), true);
  RecordingHandler handler;
  queue.Post(RTC_FROM_HERE, &handler, 1);
  EXPECT_EQ(server->wake_ups, 1);
  Message msg;
  ASSERT_TRUE(queue.Get(&msg, 0));  // its batch, used up at once
  queue.Dispatch(&msg);
  queue.Post(RTC_FROM_HERE, &handler, 2);
  queue.Post(RTC_FROM_HERE, &handler, 3);
  EXPECT_EQ(server->wake_ups, 1);
  // Found without a wait (a lost message would end the wait after 5 s).
  ASSERT_TRUE(queue.Get(&msg, 5000));
  queue.Dispatch(&msg);
  EXPECT_EQ(Drain(&queue, &handler), (std::vector<uint32_t>{1, 2, 3}));
  queue.Post(RTC_FROM_HERE, &handler, 4);
  EXPECT_EQ(server->wake_ups, 2);
  EXPECT_EQ(Drain(&queue, &handler), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST(MessageQueueTest, ManagerKnowsInitialisedQueuesOnly) {
  const size_t before = MessageQueueManager::QueueCount();
  {
    MessageQueue registered(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
    MessageQueue unregistered(std::unique_ptr<SocketServer>(new EventSocketServer()), false);
    EXPECT_EQ(MessageQueueManager::QueueCount(), before + 1);
  }
  EXPECT_EQ(MessageQueueManager::QueueCount(), before);
}

TEST(MessageQueueTest, DestructionSignalsAndDeletesWaitingData) {
  int destroyed = 0;
  int signalled = 0;
  struct Receiver : EngineSlotReceiver {
    int* count;
    void OnDestroyed() { ++*count; }
  } receiver;
  receiver.count = &signalled;
  {
    RecordingHandler handler;
    MessageQueue queue(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
    queue.SignalQueueDestroyed.Connect(&receiver, &Receiver::OnDestroyed);
    queue.Post(RTC_FROM_HERE, &handler, 1, new CountedData(&destroyed));
  }
  EXPECT_EQ(signalled, 1);
  EXPECT_EQ(destroyed, 1);
}

struct TraceRecord {
  char phase;
  std::string name;
  std::vector<std::string> arg_names;
  std::vector<std::string> arg_values;
};
std::vector<TraceRecord>* g_trace_records = nullptr;
const unsigned char kEnabled = 1;
const unsigned char* EnabledCategory(const char* /*name*/) { return &kEnabled; }
void RecordTrace(char phase, const unsigned char* /*category*/, const char* name,
                 unsigned long long /*id*/, int num_args, const char** arg_names,
                 const unsigned char* /*arg_types*/, const unsigned long long* arg_values,
                 unsigned char /*flags*/) {
  TraceRecord record{phase, name, {}, {}};
  for (int i = 0; i < num_args; ++i) {
    record.arg_names.push_back(arg_names[i]);
    record.arg_values.push_back(reinterpret_cast<const char*>(arg_values[i]));
  }
  g_trace_records->push_back(record);
}

TEST(MessageQueueTest, DispatchIsTraced) {
  std::vector<TraceRecord> records;
  g_trace_records = &records;
  SetupTraceHooks(&EnabledCategory, &RecordTrace);
  MessageQueue queue(std::unique_ptr<SocketServer>(new EventSocketServer()), true);
  RecordingHandler handler;
  queue.Post(SourceLocation("Poster", "poster.cc:3"), &handler, 1);
  Message msg;
  ASSERT_TRUE(queue.Get(&msg, 0));
  queue.Dispatch(&msg);
  SetupTraceHooks(nullptr, nullptr);
  g_trace_records = nullptr;

  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].phase, 'B');
  EXPECT_EQ(records[0].name, "MessageQueue::Dispatch");
  EXPECT_EQ(records[0].arg_names, (std::vector<std::string>{"src_file_and_line", "src_func"}));
  EXPECT_EQ(records[0].arg_values, (std::vector<std::string>{"poster.cc:3", "Poster"}));
  EXPECT_EQ(records[1].phase, 'E');
}

}  // namespace
}  // namespace rtc
