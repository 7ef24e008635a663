#include "media_engine2/webrtc/rtc_base/thread.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/physical_socket_server.h"
#include "media_engine2/webrtc/rtc_base/platform_thread.h"
#include "media_engine2/webrtc/rtc_base/socket.h"
#include "media_engine2/webrtc/rtc_base/thread_test_support.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace rtc {
namespace {

// Runs a closure as a posted message.
class ClosureHandler : public MessageHandler {
 public:
  explicit ClosureHandler(std::function<void()> closure) : closure_(std::move(closure)) {}
  void OnMessage(Message* msg) override {
    delete msg->pdata;
    closure_();
  }

 private:
  std::function<void()> closure_;
};

// A socket server that tells when a caller starts waiting on it for a call,
// once per arming: a call's wait may go round more than once, and a signal
// left over from the last call must not stand for the next one.
class WaitNotifyingSocketServer : public EventSocketServer {
 public:
  WaitNotifyingSocketServer(Event* waiting, std::atomic<bool>* armed)
      : waiting_(waiting), armed_(armed) {}
  bool Wait(int cms, bool process_io) override {
    if (!process_io && armed_->exchange(false)) waiting_->Set();
    return EventSocketServer::Wait(cms, process_io);
  }

 private:
  Event* const waiting_;
  std::atomic<bool>* const armed_;
};

TEST(ThreadTest, InvokeRunsOnTheTargetAndReturnsItsResult) {
  std::unique_ptr<Thread> thread = StartedThread("invoke");
  EXPECT_FALSE(thread->IsCurrent());
  const int result = thread->Invoke<int>(RTC_FROM_HERE, [&] {
    EXPECT_TRUE(thread->IsCurrent());
    EXPECT_EQ(Thread::Current(), thread.get());
    // A call to the current thread runs at once, inline.
    return thread->Invoke<int>(RTC_FROM_HERE, [] { return 20; }) + 1;
  });
  EXPECT_EQ(result, 21);
}

TEST(ThreadTest, TwoThreadsInvokingEachOtherBothComplete) {
  std::unique_ptr<Thread> a = StartedThread("a");
  std::unique_ptr<Thread> b = StartedThread("b");
  Event a_ready(true, false);
  Event b_ready(true, false);
  Event done_a(false, false);
  Event done_b(false, false);
  int from_b = 0;
  int from_a = 0;
  // Each, while serving its own task, calls the other at the same moment.
  ClosureHandler on_a([&] {
    a_ready.Set();
    b_ready.Wait(Event::kForever);
    from_b = b->Invoke<int>(RTC_FROM_HERE, [&] { return b->IsCurrent() ? 2 : -1; });
    done_a.Set();
  });
  ClosureHandler on_b([&] {
    b_ready.Set();
    a_ready.Wait(Event::kForever);
    from_a = a->Invoke<int>(RTC_FROM_HERE, [&] { return a->IsCurrent() ? 1 : -1; });
    done_b.Set();
  });
  a->Post(RTC_FROM_HERE, &on_a);
  b->Post(RTC_FROM_HERE, &on_b);
  ASSERT_TRUE(done_a.Wait(Event::kForever));
  ASSERT_TRUE(done_b.Wait(Event::kForever));
  EXPECT_EQ(from_b, 2);
  EXPECT_EQ(from_a, 1);

  // Nested: a calls b, which calls back into a while a waits.
  const int nested = a->Invoke<int>(RTC_FROM_HERE, [&] {
    return b->Invoke<int>(RTC_FROM_HERE, [&] {
      return a->Invoke<int>(RTC_FROM_HERE, [&] { return a->IsCurrent() ? 7 : -1; });
    });
  });
  EXPECT_EQ(nested, 7);
}

TEST(ThreadTest, InvokeFromAPlainOsThreadLeavesNothingRegistered) {
  std::unique_ptr<Thread> thread = StartedThread("target");
  std::thread plain([&] {
    EXPECT_EQ(Thread::Current(), nullptr);
    EXPECT_EQ(ThreadManager::Instance()->CurrentThreadOrWrap(), nullptr);  // not the main thread
    EXPECT_EQ(thread->Invoke<int>(RTC_FROM_HERE, [] { return 3; }), 3);
    EXPECT_EQ(Thread::Current(), nullptr);
  });
  plain.join();
}

// Entries of /proc/self/fd, the listing's own descriptor left out.
int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;
}

// An OS thread without a Thread keeps what it waits on from one call to the
// next; it must go with the OS thread.
TEST(ThreadTest, PlainOsThreadsLeaveNoDescriptorOnceTheyEnd) {
  std::unique_ptr<Thread> thread = StartedThread("target");
  const int before = OpenDescriptors();
  ASSERT_GT(before, 0);
  for (int round = 0; round < 3; ++round) {
    std::thread plain([&] {
      for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(thread->Invoke<int>(RTC_FROM_HERE, [i] { return i; }), i);
        EXPECT_EQ(Thread::Current(), nullptr);
      }
    });
    plain.join();
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// Calls from several threads at once, each waiting on its own Thread (plain
// OS threads and a started Thread), every one answered with its own value:
// a completion seen by the wrong caller, or a wake-up lost between the
// target's mark and the caller's sleep, shows here.
TEST(ThreadTest, ConcurrentCallersEachGetTheirOwnAnswer) {
  constexpr int kCalls = 3000;
  std::unique_ptr<Thread> target = StartedThread("target");
  std::unique_ptr<Thread> looping = StartedThread("caller");
  std::atomic<int> mismatches{0};
  auto calls = [&](int base) {
    for (int i = 0; i < kCalls; ++i) {
      if (target->Invoke<int>(RTC_FROM_HERE, [base, i] { return base + i; }) != base + i)
        ++mismatches;
    }
  };
  std::vector<std::thread> plain;
  for (int t = 1; t <= 3; ++t) plain.emplace_back(calls, t * 100000);
  looping->Invoke<void>(RTC_FROM_HERE, [&] { calls(900000); });
  for (std::thread& t : plain) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ThreadTest, StartStopAndStartAgain) {
  std::unique_ptr<Thread> thread = Thread::Create();
  EXPECT_FALSE(thread->IsRunning());
  ASSERT_TRUE(thread->Start());
  EXPECT_FALSE(thread->Start());  // already running
  EXPECT_NE(thread->Invoke<int>(RTC_FROM_HERE, [] { return ThreadKernelId(); }), ThreadKernelId());
  thread->Stop();
  EXPECT_FALSE(thread->IsRunning());
  // Sends to a stopped thread return without running.
  EXPECT_EQ(thread->Invoke<int>(RTC_FROM_HERE, [] { return 5; }), 0);
  ASSERT_TRUE(thread->Start());
  EXPECT_EQ(thread->Invoke<int>(RTC_FROM_HERE, [&] { return thread->IsCurrent() ? 6 : -1; }), 6);

  std::unique_ptr<Thread> never_started = Thread::Create();
  never_started->Stop();  // only quits the queue
  EXPECT_TRUE(never_started->IsQuitting());
}

TEST(ThreadTest, ClearReleasesWaitingCallersWithoutRunningTheirCalls) {
  // The target is never started, so calls to it only wait.
  std::unique_ptr<Thread> target = Thread::Create();
  Event caller_waiting(false, false);
  std::atomic<bool> armed{false};
  Thread caller(
      std::unique_ptr<SocketServer>(new WaitNotifyingSocketServer(&caller_waiting, &armed)));
  ASSERT_TRUE(caller.Start());
  std::atomic<bool> ran{false};
  Event returned(false, false);
  int result = -1;
  ClosureHandler call([&] {
    armed = true;
    result = target->Invoke<int>(RTC_FROM_HERE, [&] {
      ran = true;
      return 9;
    });
    returned.Set();
  });
  caller.Post(RTC_FROM_HERE, &call);
  ASSERT_TRUE(caller_waiting.Wait(Event::kForever));
  target->Clear(nullptr, kMQIdAny);
  ASSERT_TRUE(returned.Wait(Event::kForever));
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(ran);

  // Destroying the target releases a waiting caller the same way.
  caller.Post(RTC_FROM_HERE, &call);
  ASSERT_TRUE(caller_waiting.Wait(Event::kForever));
  target.reset();
  ASSERT_TRUE(returned.Wait(Event::kForever));
  EXPECT_FALSE(ran);
}

// A socket server that, in the first wait of its thread's loop, runs a hook
// from inside that wait, as a socket handler would.
class HookedSocketServer : public EventSocketServer {
 public:
  explicit HookedSocketServer(std::function<void()> hook) : hook_(std::move(hook)) {}
  bool Wait(int cms, bool process_io) override {
    if (process_io && hook_) {
      std::function<void()> hook = std::move(hook_);
      hook_ = nullptr;
      hook();
    }
    return EventSocketServer::Wait(cms, process_io);
  }

 private:
  std::function<void()> hook_;
};

// A call made from inside the loop's own wait takes the wake-ups meant for
// that wait: a message posted to the caller meanwhile, or a quit, must still
// end the wait once the call returns.
TEST(ThreadTest, ACallFromInsideTheLoopsWaitGivesBackTheWakeUpsItTook) {
  struct Case {
    const char* name;
    bool post;  // else quit
  };
  for (const Case& c : {Case{"post", true}, Case{"quit", false}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Thread> target = StartedThread("target");
    Event ran(false, false);
    ClosureHandler posted([&] { ran.Set(); });
    Thread* caller_ptr = nullptr;
    auto hook = [&] {
      target->Invoke<int>(RTC_FROM_HERE, [&] {
        if (c.post) {
          caller_ptr->Post(RTC_FROM_HERE, &posted);
        } else {
          caller_ptr->Quit();
        }
        return 0;
      });
    };
    Thread caller(std::unique_ptr<SocketServer>(new HookedSocketServer(hook)));
    caller_ptr = &caller;
    ASSERT_TRUE(caller.Start());
    if (c.post) {
      EXPECT_TRUE(ran.Wait(10000)) << "the posted message waited through the loop's sleep";
      caller.Stop();
    } else {
      // The loop ends by itself; Join() would wait for ever otherwise.
      Event joined(false, false);
      std::thread joiner([&] {
        caller.Join();
        joined.Set();
      });
      EXPECT_TRUE(joined.Wait(10000)) << "the quit waited through the loop's sleep";
      if (!joined.Wait(0)) caller.Quit();  // its wake-up ends the wait
      joiner.join();
    }
  }
}

TEST(ThreadTest, MessagesPostedToARunningThreadRunInOrder) {
  std::unique_ptr<Thread> thread = StartedThread("posts");
  std::vector<int> order;
  Event done(false, false);
  // The thread is held inside a message until all three are posted: a loaded
  // machine may pause this thread past the delay between two posts, and a due
  // delayed message still queues behind those already posted.
  Event held(false, false);
  Event posted(false, false);
  ClosureHandler gate([&] {
    held.Set();
    posted.Wait(Event::kForever);
  });
  ClosureHandler later([&] {
    order.push_back(3);
    done.Set();
  });
  ClosureHandler first([&] { order.push_back(1); });
  ClosureHandler second([&] { order.push_back(2); });
  thread->Post(RTC_FROM_HERE, &gate);
  ASSERT_TRUE(held.Wait(Event::kForever));
  thread->PostDelayed(RTC_FROM_HERE, 20, &later);
  thread->Post(RTC_FROM_HERE, &first);
  thread->Post(RTC_FROM_HERE, &second);
  posted.Set();
  ASSERT_TRUE(done.Wait(Event::kForever));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Threads post to a running thread while another clears one handler's
// messages: each sender's messages run in the order it posted them, and every
// message either runs or is cleared, once. The same posters then post to a
// second thread after the first is gone, on the message nodes they took from
// the first (a node freed with its queue would be used after its free).
TEST(ThreadTest, SendersKeepTheirOrderThroughClearsAndQueues) {
  constexpr uint32_t kSenders = 4;
  constexpr uint32_t kPerSender = 20000;
  static_assert(kPerSender % 3 != 0, "each sender's last message goes to the kept handler");
  struct Payload : MessageData {
    explicit Payload(std::atomic<int>* gone) : gone_(gone) {}
    ~Payload() override { gone_->fetch_add(1); }
    std::atomic<int>* const gone_;
  };
  // Runs on the target thread only.
  class OrderCheck : public MessageHandler {
   public:
    void OnMessage(Message* msg) override {
      delete msg->pdata;
      const uint32_t sender = msg->message_id >> 24;
      const uint32_t seq = msg->message_id & 0xffffff;
      if (sender >= kSenders) {
        finished.Set();
        return;
      }
      if (seq <= last[sender]) ++out_of_order;
      last[sender] = seq;
      ++ran;
    }
    uint32_t last[kSenders] = {};
    // Set by the message posted after all the others.
    Event finished{false, false};
    int out_of_order = 0;
    int ran = 0;
  };
  // Messages posted to a round's thread before its gate opens, so that the
  // thread takes a long run of posts from every sender at once.
  constexpr int kHeldBack = kSenders * kPerSender / 4;
  struct Round {
    std::unique_ptr<Thread> thread;
    OrderCheck kept;
    OrderCheck doomed;
    std::atomic<int> gone{0};
    std::atomic<int> posted{0};
    Event gate{false, false};
  };
  auto run_round = [&](Round* round, Event* go, std::atomic<uint32_t>* done_posting) {
    ClosureHandler gate([round] { round->gate.Wait(Event::kForever); });
    round->thread->Post(RTC_FROM_HERE, &gate);
    go->Set();
    std::atomic<bool> stop_clearing{false};
    std::thread clearer([&] {
      while (!stop_clearing.load()) {
        round->thread->Clear(&round->doomed);
        std::this_thread::yield();
      }
    });
    while (done_posting->load() < kSenders) std::this_thread::yield();
    stop_clearing.store(true);
    clearer.join();
    round->thread->Clear(&round->doomed);
    // Everything posted has run or been cleared once the last one runs.
    round->thread->Post(RTC_FROM_HERE, &round->kept, kSenders << 24);
    ASSERT_TRUE(round->kept.finished.Wait(Event::kForever));
  };
  Round first;
  Round second;
  first.thread = Thread::Create();
  ASSERT_TRUE(first.thread->Start());
  second.thread = Thread::Create();
  Event go_first(true, false);
  Event go_second(true, false);
  std::atomic<uint32_t> posted_first{0};
  std::atomic<uint32_t> posted_second{0};
  std::vector<std::thread> posters;
  for (uint32_t sender = 0; sender < kSenders; ++sender) {
    posters.emplace_back([&, sender] {
      for (Round* round : {&first, &second}) {
        (round == &first ? go_first : go_second).Wait(Event::kForever);
        for (uint32_t seq = 1; seq <= kPerSender; ++seq) {
          MessageHandler* to = seq % 3 == 0 ? static_cast<MessageHandler*>(&round->doomed)
                                            : static_cast<MessageHandler*>(&round->kept);
          round->thread->Post(RTC_FROM_HERE, to, sender << 24 | seq, new Payload(&round->gone));
          if (round->posted.fetch_add(1) + 1 == kHeldBack) round->gate.Set();
        }
        (round == &first ? posted_first : posted_second).fetch_add(1);
      }
    });
  }
  run_round(&first, &go_first, &posted_first);
  first.thread.reset();
  ASSERT_TRUE(second.thread->Start());
  run_round(&second, &go_second, &posted_second);
  for (std::thread& poster : posters) poster.join();
  for (Round* round : {&first, &second}) {
    EXPECT_EQ(round->kept.out_of_order, 0);
    EXPECT_EQ(round->doomed.out_of_order, 0);
    EXPECT_EQ(round->kept.ran, static_cast<int>(kSenders * (kPerSender - kPerSender / 3)));
    for (uint32_t sender = 0; sender < kSenders; ++sender)
      EXPECT_EQ(round->kept.last[sender], kPerSender);
    EXPECT_EQ(round->gone.load(), static_cast<int>(kSenders * kPerSender));
  }
  second.thread->Stop();
}

TEST(ThreadTest, NamesReachTheOs) {
  std::unique_ptr<Thread> thread = Thread::Create();
  thread->SetName("ABCDEFGHIJKLMNOPQRS", nullptr);
  EXPECT_EQ(thread->name(), "ABCDEFGHIJKLMNOPQRS");
  ASSERT_TRUE(thread->Start());
  const std::string os_name = thread->Invoke<std::string>(RTC_FROM_HERE, [] {
    char name[32] = {};
    prctl(PR_GET_NAME, name);
    return std::string(name);
  });
  EXPECT_EQ(os_name, "ABCDEFGHIJKLMNO");  // the first 15 characters

  int object = 0;
  thread->SetName("Worker", &object);
  EXPECT_EQ(thread->name().rfind("Worker 0x", 0), 0u);
  EXPECT_LE(thread->name().size(), std::string("Worker").size() + 15);
}

TEST(ThreadTest, ThreadsOwnTheRightSocketServer) {
  std::unique_ptr<Thread> plain = Thread::Create();
  EXPECT_EQ(plain->socketserver()->CreateAsyncSocket(AF_INET, SOCK_DGRAM), nullptr);
  std::unique_ptr<Thread> with_sockets = Thread::CreateWithSocketServer();
  std::unique_ptr<Socket> socket(
      with_sockets->socketserver()->CreateAsyncSocket(AF_INET, SOCK_DGRAM));
  EXPECT_NE(socket, nullptr);
}

TEST(ThreadTest, MainThreadIsWrappedOnDemand) {
  // The test body runs on the process's main thread.
  ThreadManager* manager = ThreadManager::Instance();
  Thread* wrapped = manager->CurrentThreadOrWrap();
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(manager->CurrentThreadOrWrap(), wrapped);
  EXPECT_TRUE(wrapped->IsCurrent());
  EXPECT_FALSE(wrapped->IsOwned());
}

TEST(ThreadTest, JoinWhileBlockingCallsAreDisallowedIsReported) {
  struct Sink : LogLineSink {
    void OnLogLine(const std::string& text, LogSeverity /*severity*/) override {
      ScopedMutexLock lock(&mutex);
      lines.push_back(text);
    }
    Mutex mutex;
    std::vector<std::string> lines;
  } sink;
  SetLogToStderr(false);
  AddLogSink(&sink, LS_WARNING);
  std::unique_ptr<Thread> owner = StartedThread("owner");
  std::unique_ptr<Thread> joined = StartedThread("joined");
  owner->Invoke<void>(RTC_FROM_HERE, [&] {
    EXPECT_TRUE(owner->SetAllowBlockingCalls(false));
    joined->Stop();  // still joins
    EXPECT_FALSE(owner->SetAllowBlockingCalls(true));
  });
  EXPECT_FALSE(joined->IsRunning());
  RemoveLogSink(&sink);
  SetLogToStderr(true);
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_NE(sink.lines[0].find("Waiting for the thread to join, but blocking calls have been "
                               "disallowed"),
            std::string::npos);
}

std::vector<std::string>* g_trace_names = nullptr;
const unsigned char kEnabled = 1;
const unsigned char* EnabledCategory(const char* /*name*/) { return &kEnabled; }
void RecordTrace(char phase, const unsigned char* /*category*/, const char* name,
                 unsigned long long /*id*/, int num_args, const char** arg_names,
                 const unsigned char* /*arg_types*/, const unsigned long long* /*arg_values*/,
                 unsigned char /*flags*/) {
  std::string record = std::string(1, phase) + name;
  for (int i = 0; i < num_args; ++i) record += std::string(" ") + arg_names[i];
  g_trace_names->push_back(record);
}

TEST(ThreadTest, InvokeIsTraced) {
  std::vector<std::string> names;
  g_trace_names = &names;
  SetupTraceHooks(&EnabledCategory, &RecordTrace);
  std::unique_ptr<Thread> thread = Thread::Create();
  // Run on the calling thread, so that only this thread records.
  ThreadManager::Instance()->SetCurrentThread(thread.get());
  thread->Invoke<void>(RTC_FROM_HERE, [] {});
  ThreadManager::Instance()->SetCurrentThread(nullptr);
  SetupTraceHooks(nullptr, nullptr);
  g_trace_names = nullptr;
  EXPECT_EQ(names, (std::vector<std::string>{"BThread::Invoke src_file_and_line src_func",
                                             "EThread::Invoke"}));
}

}  // namespace
}  // namespace rtc
