#include "sek_sdk_private/src/call_types/signal.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk_private/src/call_engine/local_mute_guard.h"
#include "sek_sdk_private/src/call_types/call_parameter_items.h"

namespace qovix {
namespace rtc {
namespace {

// Two subscribers, A connected first and B second, with counting slots.
// A's slot runs the case's action on its first call.
struct Fixture {
  Signal<int> signal;
  std::unique_ptr<SignalSubscriber> subscribers[2] = {std::make_unique<SignalSubscriber>(),
                                                      std::make_unique<SignalSubscriber>()};
  int counts[2] = {0, 0};
  std::function<void(Fixture&)> action;

  SignalSubscriber* a() { return subscribers[0].get(); }
  SignalSubscriber* b() { return subscribers[1].get(); }
  void connectA() {
    signal.connect(a(), [this](int) {
      if (++counts[0] == 1 && action) action(*this);
    });
  }
  void connectB() {
    signal.connect(b(), [this](int) { ++counts[1]; });
  }
};

TEST(SignalTest, ReentrantChangesTakeEffectAsDocumented) {
  struct Case {
    const char* name;
    bool connectB;
    std::function<void(Fixture&)> action;
    int afterFirst[2];   // calls of A and B after the first emit
    int afterSecond[2];  // and after the second
    size_t connections;  // live connections at the end
  } cases[] = {
      {"self-disconnect", true, [](Fixture& f) { f.signal.disconnect(f.a()); }, {1, 1}, {1, 2}, 1},
      {"disconnect another",
       true,
       [](Fixture& f) { f.signal.disconnect(f.b()); },
       {1, 0},
       {2, 0},
       1},
      {"destroy another subscriber",
       true,
       [](Fixture& f) { f.subscribers[1].reset(); },
       {1, 0},
       {2, 0},
       1},
      {"destroy own subscriber",
       true,
       [](Fixture& f) { f.subscribers[0].reset(); },
       {1, 1},
       {1, 2},
       1},
      {"connect during emit", false, [](Fixture& f) { f.connectB(); }, {1, 0}, {2, 1}, 2},
      {"nested emit", true, [](Fixture& f) { f.signal.emit(0); }, {2, 2}, {3, 3}, 2},
      {"disconnect and reconnect",
       true,
       [](Fixture& f) {
         f.signal.disconnect(f.b());
         f.connectB();
       },
       {1, 0},
       {2, 1},
       2},
      {"disconnect all", true, [](Fixture& f) { f.signal.disconnectAll(); }, {1, 0}, {1, 0}, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.action = c.action;
    f.connectA();
    if (c.connectB) f.connectB();
    f.signal.emit(1);
    EXPECT_EQ(f.counts[0], c.afterFirst[0]);
    EXPECT_EQ(f.counts[1], c.afterFirst[1]);
    f.signal.emit(2);
    EXPECT_EQ(f.counts[0], c.afterSecond[0]);
    EXPECT_EQ(f.counts[1], c.afterSecond[1]);
    EXPECT_EQ(f.signal.connectionCount(), c.connections);
    // A subscriber's set names the signal exactly while it has connections.
    for (auto& subscriber : f.subscribers) {
      if (subscriber == nullptr) continue;
      bool connected = subscriber->isConnectedTo(&f.signal);
      EXPECT_EQ(subscriber->connectedSignalCount(), connected ? 1u : 0u);
    }
  }
}

TEST(SignalTest, SlotsRunInConnectionOrderWithTheEmittersArguments) {
  Signal<uint32_t, const std::string&> signal;
  SignalSubscriber first, second;
  std::vector<std::string> heard;
  signal.emit(0, "nobody");  // no connections: nothing happens
  signal.connect(&first, [&](uint32_t uid, const std::string& text) {
    heard.push_back("1:" + std::to_string(uid) + text);
  });
  signal.connect(&second, [&](uint32_t, const std::string& text) { heard.push_back("2:" + text); });
  signal.connect(&first, [&](uint32_t, const std::string&) { heard.push_back("3"); });
  signal.connect(&first, nullptr);  // ignored
  signal.emit(7, "x");
  EXPECT_EQ(heard, (std::vector<std::string>{"1:7x", "2:x", "3"}));
  // Two connections, one entry in the set.
  EXPECT_EQ(first.connectedSignalCount(), 1u);
  EXPECT_EQ(signal.connectionCount(), 3u);
  signal.disconnect(&first);
  EXPECT_EQ(first.connectedSignalCount(), 0u);
  EXPECT_EQ(signal.connectionCount(), 1u);
}

TEST(SignalTest, DuplicateBindsCopiesToTheNewSubscriber) {
  Signal<> signal;
  auto original = std::make_unique<SignalSubscriber>();
  SignalSubscriber copy;
  int calls = 0;
  signal.connect(original.get(), [&] { ++calls; });
  signal.duplicate(original.get(), &copy);
  signal.duplicate(&copy, &copy);  // the same subscriber twice: nothing
  signal.emit();
  EXPECT_EQ(calls, 2);
  original.reset();
  signal.emit();
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(copy.isConnectedTo(&signal));
}

TEST(SignalTest, SignalDestroyedBeforeItsSubscribersLeavesNoEntry) {
  SignalSubscriber subscriber;
  auto kept = std::make_unique<Signal<bool>>();
  {
    Signal<int> gone;
    gone.connect(&subscriber, [](int) {});
    kept->connect(&subscriber, [](bool) {});
    EXPECT_EQ(subscriber.connectedSignalCount(), 2u);
  }
  EXPECT_EQ(subscriber.connectedSignalCount(), 1u);
  EXPECT_TRUE(subscriber.isConnectedTo(kept.get()));
  kept.reset();
  EXPECT_EQ(subscriber.connectedSignalCount(), 0u);
  // The subscriber's destructor touches no signal (ASan would see it).
}

TEST(SignalTest, SubscriberCanEndAllItsConnections) {
  Signal<> one;
  Signal<int> two;
  SignalSubscriber subscriber;
  int calls = 0;
  one.connect(&subscriber, [&] { ++calls; });
  two.connect(&subscriber, [&](int) { ++calls; });
  subscriber.disconnectAllSignals();
  one.emit();
  two.emit(1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(one.connectionCount() + two.connectionCount(), 0u);
}

TEST(LocalMuteGuardTest, RecordsMuteChangesOnlyWhileArmed) {
  Signal<bool> audioMute, videoMute;
  LocalMuteGuard guard(audioMute, videoMute);
  audioMute.emit(true);
  videoMute.emit(true);
  EXPECT_FALSE(guard.audioMuteChanged());
  EXPECT_FALSE(guard.videoMuteChanged());

  guard.arm();
  audioMute.emit(false);
  EXPECT_TRUE(guard.armed());
  EXPECT_TRUE(guard.audioMuteChanged());
  EXPECT_FALSE(guard.videoMuteChanged());
  videoMute.emit(false);
  EXPECT_TRUE(guard.videoMuteChanged());

  guard.clear();
  EXPECT_FALSE(guard.armed());
  EXPECT_FALSE(guard.audioMuteChanged());
  EXPECT_FALSE(guard.videoMuteChanged());
}

TEST(ParameterSubscriberTest, DestructionDropsTheObserversItInstalled) {
  base::ParameterEngine engine;
  ObservedBoolParameter item(&engine, "rtc.audio.mute_me", false);
  int heard = 0;
  {
    ParameterSubscriber subscriber;
    item.installObserver(&subscriber, [&](const bool&) { ++heard; });
    EXPECT_TRUE(subscriber.isObserving(&item));
    EXPECT_EQ(engine.setParameters("{\"rtc.audio.mute_me\":true}"), 0);
    EXPECT_EQ(heard, 1);
  }
  EXPECT_FALSE(item.hasObserver());
  EXPECT_EQ(engine.setParameters("{\"rtc.audio.mute_me\":false}"), 0);
  EXPECT_EQ(heard, 1);
  EXPECT_FALSE(item.value());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
