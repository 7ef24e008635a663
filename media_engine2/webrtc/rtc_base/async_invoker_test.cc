#include "media_engine2/webrtc/rtc_base/async_invoker.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/thread.h"
#include "media_engine2/webrtc/rtc_base/thread_test_support.h"

namespace rtc {
namespace {

TEST(AsyncInvokerTest, ClosuresRunOnTheTargetInOrder) {
  std::unique_ptr<Thread> thread = StartedThread("async");
  AsyncInvoker invoker;
  std::vector<int> order;
  Event done(false, false);
  for (int i = 0; i < 5; ++i) {
    invoker.AsyncInvoke(RTC_FROM_HERE, thread.get(), [&, i] {
      EXPECT_TRUE(thread->IsCurrent());
      order.push_back(i);
      if (i == 4) done.Set();
    });
  }
  ASSERT_TRUE(done.Wait(Event::kForever));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncInvokerTest, DestroyingTheInvokerDropsClosuresNotYetRun) {
  std::unique_ptr<Thread> thread = Thread::Create();  // not started yet
  auto owned = std::make_shared<int>(1);
  std::atomic<int> ran{0};
  {
    AsyncInvoker invoker;
    for (int i = 0; i < 3; ++i) {
      invoker.AsyncInvoke(RTC_FROM_HERE, thread.get(), [&ran, owned] { ++ran; });
    }
    EXPECT_EQ(owned.use_count(), 4);
  }
  EXPECT_EQ(owned.use_count(), 1);  // the closures are gone with the invoker
  ASSERT_TRUE(thread->Start());
  thread->Invoke<void>(RTC_FROM_HERE, [] {});  // the queue has been served
  EXPECT_EQ(ran.load(), 0);
}

TEST(AsyncInvokerTest, DestroyingTheInvokerWaitsForARunningClosure) {
  std::unique_ptr<Thread> thread = StartedThread("running");
  Event started(false, false);
  Event release(false, false);
  std::atomic<bool> finished{false};
  auto invoker = std::make_unique<AsyncInvoker>();
  invoker->AsyncInvoke(RTC_FROM_HERE, thread.get(), [&] {
    started.Set();
    release.Wait(Event::kForever);
    finished = true;
  });
  ASSERT_TRUE(started.Wait(Event::kForever));
  std::thread releaser([&] { release.Set(); });
  invoker.reset();
  EXPECT_TRUE(finished);
  releaser.join();
}

}  // namespace
}  // namespace rtc
