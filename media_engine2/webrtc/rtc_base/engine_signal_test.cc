#include "media_engine2/webrtc/rtc_base/engine_signal.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

class Receiver : public EngineSlotReceiver {
 public:
  explicit Receiver(std::vector<std::string>* journal, std::string name)
      : journal_(journal), name_(std::move(name)) {}
  void OnEvent(int value) { journal_->push_back(name_ + ":" + std::to_string(value)); }
  // Disconnects `victim` (itself or another receiver) on the first call.
  void OnEventAndDisconnect(int value) {
    OnEvent(value);
    if (signal_ != nullptr) signal_->Disconnect(victim_);
  }
  void SetDisconnectTarget(EngineSignal<int>* signal, EngineSlotReceiver* victim) {
    signal_ = signal;
    victim_ = victim;
  }

 private:
  std::vector<std::string>* const journal_;
  const std::string name_;
  EngineSignal<int>* signal_ = nullptr;
  EngineSlotReceiver* victim_ = nullptr;
};

TEST(EngineSignalTest, EmitsInConnectionOrderWithArguments) {
  std::vector<std::string> journal;
  Receiver a(&journal, "a");
  Receiver b(&journal, "b");
  EngineSignal<int> signal;
  signal.Connect(&a, &Receiver::OnEvent);
  signal.Connect(&b, &Receiver::OnEvent);
  signal.Emit(7);
  signal(8);
  EXPECT_EQ(journal, (std::vector<std::string>{"a:7", "b:7", "a:8", "b:8"}));
}

TEST(EngineSignalTest, SlotMayDisconnectItselfOrTheNextReceiver) {
  std::vector<std::string> journal;
  Receiver self(&journal, "self");
  Receiver next(&journal, "next");
  Receiver last(&journal, "last");
  EngineSignal<int> signal;
  self.SetDisconnectTarget(&signal, &self);
  signal.Connect(&self, &Receiver::OnEventAndDisconnect);
  signal.Connect(&self, &Receiver::OnEventAndDisconnect);  // removed by the first call
  signal.Connect(&last, &Receiver::OnEvent);
  signal.Emit(1);
  EXPECT_EQ(journal, (std::vector<std::string>{"self:1", "last:1"}));

  journal.clear();
  last.SetDisconnectTarget(&signal, &next);
  signal.DisconnectAll();
  signal.Connect(&last, &Receiver::OnEventAndDisconnect);
  signal.Connect(&next, &Receiver::OnEvent);
  signal.Emit(2);
  EXPECT_EQ(journal, (std::vector<std::string>{"last:2"}));
  EXPECT_FALSE(signal.IsConnected(&next));
}

TEST(EngineSignalTest, ConnectedTwiceCalledTwiceRemovedByOneDisconnect) {
  std::vector<std::string> journal;
  Receiver a(&journal, "a");
  EngineSignal<int> signal;
  signal.Connect(&a, &Receiver::OnEvent);
  signal.Connect(&a, &Receiver::OnEvent);
  signal.Emit(3);
  EXPECT_EQ(journal.size(), 2u);
  signal.Disconnect(&a);
  signal.Emit(4);
  EXPECT_EQ(journal.size(), 2u);
  EXPECT_EQ(signal.ConnectionCount(), 0u);
}

TEST(EngineSignalTest, EitherSideMayBeDestroyedFirst) {
  std::vector<std::string> journal;
  EngineSignal<int> signal;
  {
    Receiver gone(&journal, "gone");
    signal.Connect(&gone, &Receiver::OnEvent);
    EXPECT_EQ(signal.ConnectionCount(), 1u);
  }
  EXPECT_EQ(signal.ConnectionCount(), 0u);
  signal.Emit(1);
  EXPECT_TRUE(journal.empty());

  // The receiver outlives its signals; destroying it afterwards must not
  // touch them (AddressSanitizer would report it).
  Receiver survivor(&journal, "survivor");
  {
    auto first = std::make_unique<EngineSignal<int>>();
    auto second = std::make_unique<EngineSignal<int>>();
    first->Connect(&survivor, &Receiver::OnEvent);
    second->Connect(&survivor, &Receiver::OnEvent);
  }
  survivor.DisconnectAll();
}

TEST(EngineSignalTest, CopiedReceiverIsConnectedLikeTheOriginal) {
  std::vector<std::string> journal;
  Receiver original(&journal, "r");
  EngineSignal<int> signal;
  signal.Connect(&original, &Receiver::OnEvent);
  {
    Receiver copy(original);  // NOLINT(performance-unnecessary-copy-initialization): under test
    EXPECT_EQ(signal.ConnectionCount(), 2u);
    signal.Emit(5);
    EXPECT_EQ(journal, (std::vector<std::string>{"r:5", "r:5"}));
  }
  EXPECT_EQ(signal.ConnectionCount(), 1u);
}

class Counter : public EngineSlotReceiver {
 public:
  void OnReadable() { ++count; }
  std::atomic<int> count{0};
};

TEST(EngineSignalTest, LockingSignalConnectsFromOtherThreadsWhileEmitting) {
  LockingEngineSignal<> signal;
  Counter steady;
  signal.Connect(&steady, &Counter::OnReadable);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      Counter transient;
      signal.Connect(&transient, &Counter::OnReadable);
      signal.Disconnect(&transient);
    }
  });
  for (int i = 0; i < 2000; ++i) signal.Emit();
  stop = true;
  churn.join();
  EXPECT_EQ(steady.count.load(), 2000);
  EXPECT_EQ(signal.ConnectionCount(), 1u);
}

}  // namespace
}  // namespace rtc
