#include "sek_sdk/src/main/core/legacy_event_proxy.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/rtc_connection_test_support.h"

namespace qovix {
namespace rtc {
namespace {

using testing_support::ConnectionFixture;
using testing_support::RecordingObserver;

class FillingStatsLogger : public CallStatsLogger {
 public:
  void recordCode(int32_t) override {}
  void fillCallStats(CallStatsRecord& record) override {
    record.userCount = users;
    record.txKBitRate = 100;
    record.rxVideoKBitRate = 200;
    record.cpuAppUsage = 0.5;
    record.joinToConnectedMs = 30;
    record.flaggedVideoPackets = 4;
    record.counterA = 9;
  }
  int32_t users = 3;
};

class LegacyEventProxyTest : public ConnectionFixture {
 protected:
  LegacyEventProxy& proxy() { return *connection_->legacyEventProxy(); }
  // Runs `raise` on the major worker, as the notification does, and waits
  // for `count` callbacks.
  std::vector<std::string> raise(const std::function<void()>& event, size_t count) {
    size_t before = observer_.lines().size();
    onMajor(event);
    EXPECT_TRUE(observer_.waitForCount(before + count));
    std::vector<std::string> lines = observer_.lines();
    return std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end());
  }
  // Raises `event`, then a marker error, and answers what arrived before the
  // marker: an event that posts nothing shows as an empty list.
  std::vector<std::string> raiseAndMark(const std::function<void()>& event) {
    size_t before = observer_.lines().size();
    onMajor([&] {
      event();
      proxy().onError(1, "marker");
    });
    size_t marker = 0;
    EXPECT_TRUE(observer_.waitForLine("onError 1 marker", before, &marker));
    std::vector<std::string> lines = observer_.lines();
    return std::vector<std::string>(lines.begin() + static_cast<long>(before),
                                    lines.begin() + static_cast<long>(marker));
  }
};

TEST_F(LegacyEventProxyTest, StateChangesUpdateTheConnectionAndPostByState) {
  struct Case {
    int state;
    int reason;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {1, 2, {"onDisconnected 7 room 1 u1 2"}},
      {2, 0, {"onConnecting 7 room 2 u1 0"}},
      {3, 1, {}},
      {4, 2, {"onReconnecting 7 room 4 u1 2"}},
      {4, 16, {"onReconnecting 7 room 4 u1 16", "onConnectionLost 7 room 4 u1"}},
      {5, 10, {"onConnectionFailure 7 room 5 u1 10"}},
  };
  makeConnection();
  connection_->setChannelId("room");
  connection_->setLocalUserId("u1");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.reason));
    EXPECT_EQ(raiseAndMark([&] { proxy().onConnectionStateChanged(c.state, c.reason); }),
              c.expected);
    EXPECT_EQ(connection_->getConnectionState(), c.state);
  }
}

TEST_F(LegacyEventProxyTest, DisconnectStoresTheStatisticsOfTheCall) {
  struct Case {
    const char* name;
    int reason;
    bool logger;
    int32_t users;
    int32_t expectedUsers;
  };
  const Case cases[] = {
      {"left with logger", 5, true, 3, 2},
      // No logger: the count stays 0 instead of wrapping below it.
      {"left without logger", 5, false, 3, 0},
      {"left alone", 5, true, 0, 0},
      {"other reason", 2, true, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FillingStatsLogger logger;
    logger.users = c.users;
    manager_.statsLogger = c.logger ? &logger : nullptr;
    makeConnection();
    enterCall();
    onMajor([&] { proxy().onConnectionStateChanged(1, c.reason); });
    CallStatsRecord stored;
    onMajor([&] { stored = connection_->getLastCallStatsEx().stats; });
    EXPECT_EQ(stored.userCount, c.expectedUsers);
    EXPECT_EQ(stored.txKBitRate, 0);
    EXPECT_EQ(stored.rxVideoKBitRate, 0);
    EXPECT_EQ(stored.cpuAppUsage, 0.0);
    // Kept from the logger where the disconnect does not clear it.
    bool filled = c.logger && c.reason == 5;
    EXPECT_EQ(stored.counterA, filled ? 9u : 0u);
  }
}

TEST_F(LegacyEventProxyTest, EventsBecomeObserverCallbacks) {
  makeConnection();
  connection_->setChannelId("room");
  struct Case {
    const char* name;
    std::function<void(LegacyEventProxy&)> raise;
    std::vector<std::string> expected;
  };
  const std::string message("m\0n", 3);
  const Case cases[] = {
      {"error 119", [](LegacyEventProxy& p) { p.onError(119, "x"); }, {"onChangeRoleFailure"}},
      {"error", [](LegacyEventProxy& p) { p.onError(17, nullptr); }, {"onError 17 "}},
      {"warning", [](LegacyEventProxy& p) { p.onWarning(8, "w"); }, {"onWarning 8 w"}},
      {"token expiring",
       [](LegacyEventProxy& p) { p.onTokenPrivilegeWillExpire("secret-token"); },
       {"onTokenPrivilegeWillExpire secret-token"}},
      {"token expired",
       [](LegacyEventProxy& p) { p.onRequestToken(); },
       {"onTokenPrivilegeDidExpire"}},
      {"role",
       [](LegacyEventProxy& p) { p.onClientRoleChanged(2, 1); },
       {"onChangeRoleSuccess 2 1"}},
      {"user joined", [](LegacyEventProxy& p) { p.onUserJoined("bob", 40); }, {"onUserJoined bob"}},
      {"user left", [](LegacyEventProxy& p) { p.onUserOffline(nullptr, 1); }, {"onUserLeft  1"}},
      {"api",
       [](LegacyEventProxy& p) { p.onApiCallResult(-2, "rtc.api.x", nullptr); },
       {"onApiCallResult -2 rtc.api.x "}},
      {"stream message",
       [&](LegacyEventProxy& p) { p.onStreamMessage("bob", 3, message.data(), message.size()); },
       {"onStreamMessage bob 3 " + message}},
      {"stream message without data",
       [](LegacyEventProxy& p) { p.onStreamMessage("bob", 3, nullptr, 4); },
       {}},
      {"empty stream message",
       [](LegacyEventProxy& p) { p.onStreamMessage("bob", 3, "x", 0); },
       {}},
      {"join",
       [](LegacyEventProxy& p) { p.onJoinChannelSuccess("room", "me", 120); },
       {"onConnected 7 room 1 me 1"}},
      {"rejoin",
       [](LegacyEventProxy& p) { p.onRejoinChannelSuccess("room", "me", 30); },
       {"onReconnected 7 room 1 me 15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raiseAndMark([&] { c.raise(proxy()); }), c.expected);
  }
  EXPECT_EQ(connection_->localUserId(), "me");
}

TEST_F(LegacyEventProxyTest, StatisticsCarryTheConnectionId) {
  makeConnection();
  CallStatsRecord record;
  record.connectionId = 99;
  record.userCount = 4;
  raise([&] { proxy().onCallStatistics(record); }, 1);
  EXPECT_EQ(observer_.lines().back(), "onConnectionStatistics 7");
  EXPECT_EQ(observer_.lastStats().userCount, 4);
}

// The event packer hands the statistics on as the structure of its 13010
// record; the proxy takes it as the record it was made from.
TEST_F(LegacyEventProxyTest, PackedStatisticsAreStoredAndObserved) {
  makeConnection();
  CallStatsRecord record;
  record.connectionId = 99;
  record.userCount = 4;
  record.rxAudioKBitRate = 33;
  record.rxPacketLossRate = 6;
  raise([&] { proxy().onEvent13010(statisticsOfCallStats(record)); }, 1);
  EXPECT_EQ(observer_.lines().back(), "onConnectionStatistics 7");
  EXPECT_EQ(observer_.lastStats().userCount, 4);
  EXPECT_EQ(observer_.lastStats().rxAudioKBitRate, 33);
  CallStatsRecord stored;
  onMajor([&] { stored = connection_->getLastCallStatsEx().stats; });
  EXPECT_EQ(stored.userCount, 4);
  EXPECT_EQ(stored.rxPacketLossRate, 6u);
}

TEST_F(LegacyEventProxyTest, DoubleRegistrationDeliversOnceAndNeedsTwoRemovals) {
  makeConnection();
  ASSERT_EQ(connection_->registerObserver(&observer_), 0);
  EXPECT_EQ(connection_->registerObserver(nullptr), -2);
  EXPECT_EQ(proxy().observerCount(), 1);
  raise([&] { proxy().onWarning(1, "a"); }, 1);
  ASSERT_EQ(connection_->unregisterObserver(&observer_), 0);
  EXPECT_EQ(connection_->unregisterObserver(nullptr), -2);
  raise([&] { proxy().onWarning(2, "b"); }, 1);
  ASSERT_EQ(connection_->unregisterObserver(&observer_), 0);
  EXPECT_EQ(proxy().observerCount(), 0);

  RecordingObserver other;
  connection_->registerObserver(&other);
  onMajor([&] { proxy().onWarning(3, "c"); });
  ASSERT_TRUE(other.waitForCount(1));
  EXPECT_EQ(observer_.lines(), (std::vector<std::string>{"onWarning 1 a", "onWarning 2 b"}));
  connection_->unregisterObserver(&other);
}

TEST_F(LegacyEventProxyTest, EventsReachRegisteredObserversWhileOthersComeAndGo) {
  makeConnection();
  constexpr int kEvents = 200;
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    RecordingObserver passing;
    while (!stop.load()) {
      connection_->registerObserver(&passing);
      connection_->unregisterObserver(&passing);
    }
  });
  for (int i = 0; i < kEvents; ++i) proxy().onWarning(i, "w");
  ASSERT_TRUE(observer_.waitForCount(kEvents));
  stop.store(true);
  churn.join();
  std::vector<std::string> lines = observer_.lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(lines[i], "onWarning " + std::to_string(i) + " w");
  EXPECT_EQ(proxy().droppedEvents(), 0u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
