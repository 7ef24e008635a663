#include "media_engine2/webrtc/rtc_base/async_resolver.h"

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/thread.h"

namespace rtc {
namespace {

// No character of it is allowed in a host name, so the system resolver
// answers from the hosts file alone and never asks a name server.
constexpr char kUnresolvableName[] = "no such host!";

// Tells when it is deleted.
class ObservedResolver : public AsyncResolver {
 public:
  explicit ObservedResolver(Event* deleted) : deleted_(deleted) {}

 protected:
  ~ObservedResolver() override { deleted_->Set(); }

 private:
  Event* const deleted_;
};

// Listens to one resolver on the resolver's thread.
class Listener : public EngineSlotReceiver {
 public:
  void Attach(AsyncResolver* resolver) {
    resolver->DoneSignal.Connect(this, &Listener::OnDone);
    resolver->WorkDoneSignal.Connect(this, &Listener::OnWorkDone);
  }
  void OnDone(ResolverInterface* resolver) {
    error = resolver->GetError();
    found_ipv4 = resolver->GetResolvedAddress(AF_INET, &resolved);
    on_thread = Thread::Current();
    done_count.fetch_add(1);
    done.Set();
  }
  void OnWorkDone(SignalThread* /*thread*/) { work_done_count.fetch_add(1); }

  Event done{false, false};
  std::atomic<int> done_count{0};
  std::atomic<int> work_done_count{0};
  int error = -100;
  bool found_ipv4 = false;
  HostSocketAddress resolved;
  Thread* on_thread = nullptr;
};

class AsyncResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = Thread::Create();
    ASSERT_TRUE(thread_->Start());
  }
  void TearDown() override {
    // Listeners go on the resolver's thread, where their signals are used.
    thread_->Invoke<void>(RTC_FROM_HERE, [this] { listener_.reset(); });
  }

  // Makes, listens to and starts a resolver on the thread.
  ObservedResolver* StartResolver(const std::string& host, Event* deleted) {
    return thread_->Invoke<ObservedResolver*>(RTC_FROM_HERE, [&] {
      ObservedResolver* resolver = new ObservedResolver(deleted);
      listener_->Attach(resolver);
      resolver->Start(HostSocketAddress(host, 5000));
      return resolver;
    });
  }

  void Destroy(ObservedResolver* resolver, bool wait) {
    thread_->Invoke<void>(RTC_FROM_HERE, [&] { resolver->Destroy(wait); });
  }

  std::unique_ptr<Thread> thread_;
  std::unique_ptr<Listener> listener_ = std::make_unique<Listener>();
};

TEST_F(AsyncResolverTest, ResolvesLocalhostOnItsThread) {
  Event deleted(true, false);
  ObservedResolver* resolver = StartResolver("localhost", &deleted);
  ASSERT_TRUE(listener_->done.Wait(Event::kForever));
  EXPECT_EQ(listener_->on_thread, thread_.get());
  EXPECT_EQ(listener_->error, 0);
  ASSERT_TRUE(listener_->found_ipv4);
  EXPECT_EQ(listener_->resolved.ipaddr().toText(), "127.0.0.1");
  EXPECT_EQ(listener_->resolved.hostname(), "localhost");
  EXPECT_EQ(listener_->resolved.port(), 5000);
  thread_->Invoke<void>(RTC_FROM_HERE, [] {});  // the completion step has ended
  EXPECT_EQ(listener_->work_done_count.load(), 1);

  // Destroy after completion deletes at once.
  Destroy(resolver, false);
  EXPECT_TRUE(deleted.Wait(0));
}

TEST_F(AsyncResolverTest, NameThatDoesNotResolve) {
  Event deleted(true, false);
  ObservedResolver* resolver = StartResolver(kUnresolvableName, &deleted);
  ASSERT_TRUE(listener_->done.Wait(Event::kForever));
  EXPECT_NE(listener_->error, 0);
  EXPECT_FALSE(listener_->found_ipv4);
  Destroy(resolver, true);
  EXPECT_TRUE(deleted.Wait(0));
}

TEST_F(AsyncResolverTest, DestroyWithoutWaitWhileResolving) {
  Event deleted(true, false);
  // Started and given up within one task: the completion cannot have come.
  thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    ObservedResolver* resolver = new ObservedResolver(&deleted);
    listener_->Attach(resolver);
    resolver->Start(HostSocketAddress("localhost", 1));
    resolver->Start(HostSocketAddress("localhost", 1));  // already running: nothing
    resolver->Destroy(false);
    EXPECT_FALSE(deleted.Wait(0));
  });
  // Done is still told; the object goes at the end of its completion.
  ASSERT_TRUE(listener_->done.Wait(Event::kForever));
  ASSERT_TRUE(deleted.Wait(Event::kForever));
  EXPECT_EQ(listener_->done_count.load(), 1);
  EXPECT_EQ(listener_->work_done_count.load(), 0);
}

TEST_F(AsyncResolverTest, DestroyWithWaitWhileResolvingDeletesBeforeReturning) {
  Event deleted(true, false);
  thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    ObservedResolver* resolver = new ObservedResolver(&deleted);
    listener_->Attach(resolver);
    resolver->Start(HostSocketAddress("localhost", 1));
    resolver->Destroy(true);
    EXPECT_TRUE(deleted.Wait(0));
  });
  thread_->Invoke<void>(RTC_FROM_HERE, [] {});  // a dropped completion would have run by now
  EXPECT_EQ(listener_->done_count.load(), 0);
}

TEST_F(AsyncResolverTest, StartsAgainAfterCompletion) {
  Event deleted(true, false);
  ObservedResolver* resolver = StartResolver("localhost", &deleted);
  ASSERT_TRUE(listener_->done.Wait(Event::kForever));
  thread_->Invoke<void>(RTC_FROM_HERE, [&] { resolver->Start(HostSocketAddress("localhost", 2)); });
  ASSERT_TRUE(listener_->done.Wait(Event::kForever));
  EXPECT_EQ(listener_->done_count.load(), 2);
  EXPECT_EQ(listener_->resolved.port(), 2);
  Destroy(resolver, false);
  EXPECT_TRUE(deleted.Wait(0));
}

TEST_F(AsyncResolverTest, GivenUpResolverGoesWithItsThread) {
  Event deleted(true, false);
  thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    ObservedResolver* resolver = new ObservedResolver(&deleted);
    resolver->Start(HostSocketAddress("localhost", 1));
    resolver->Destroy(false);
  });
  // Whether or not the completion ran before the thread went, nothing is
  // left behind once it has gone.
  thread_->Invoke<void>(RTC_FROM_HERE, [this] { listener_.reset(); });
  thread_.reset();
  EXPECT_TRUE(deleted.Wait(0));
  thread_ = Thread::Create();
  ASSERT_TRUE(thread_->Start());
}

}  // namespace
}  // namespace rtc
