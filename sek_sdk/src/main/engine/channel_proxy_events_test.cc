// The channel proxy's event side: typed callbacks and packed records on the
// callback worker, their order, the record cap, and destruction.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/base_context/event_records.h"
#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/engine/channel_proxy_safe.h"
#include "sek_sdk/src/main/engine/channel_test_support.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_workers.h"

namespace qovix {
namespace rtc {
namespace {

using channel_test::FakeChannelConnection;
using channel_test::RecordingHandler;

class ChannelProxyEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    connection_ = std::make_shared<FakeChannelConnection>(3);
    connection_->accounts["alice"] = 77;
  }
  void TearDown() override {
    proxy_.reset();
    commons::uninitUtilities();
  }
  void makeProxy(bool pass_through, IRtcEngineEventHandler* handler) {
    proxy_ = std::make_unique<ChannelProxySafe>(ChannelProxyDeps(), connection_, handler,
                                                pass_through, true);
  }
  void flushCallbacks() {
    std::shared_ptr<commons::BaseWorker> worker = commons::processCallbackWorker();
    ASSERT_TRUE(worker);
    worker->flushTasks(QOVIX_FROM_HERE);
  }
  TConnectionInfo info() {
    TConnectionInfo info;
    info.id = 3;
    info.channelId = "room";
    info.localUserId = "alice";
    info.state = 3;
    return info;
  }

  std::shared_ptr<FakeChannelConnection> connection_;
  RecordingHandler handler_;
  std::unique_ptr<ChannelProxySafe> proxy_;
};

TEST_F(ChannelProxyEventsTest, PassThroughTable) {
  struct Case {
    const char* name;
    bool pass_through;
    bool accept;
    std::function<void(ChannelProxy&)> raise;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"typed only",
       false,
       true,
       [](ChannelProxy& p) { p.onUserJoined("alice"); },
       {"userJoined 77"}},
      {"record accepted",
       true,
       true,
       [](ChannelProxy& p) { p.onUserJoined("alice"); },
       {"event 13013 13"}},
      {"declined then typed",
       true,
       false,
       [](ChannelProxy& p) { p.onUserJoined("alice"); },
       {"event 13013 13", "userJoined 77"}},
      {"relay state typed only",
       true,
       true,
       [](ChannelProxy& p) { p.onChannelMediaRelayStateChanged(2, 0); },
       {"relay 2 0"}},
      {"empty record",
       true,
       false,
       [](ChannelProxy& p) { p.onTokenPrivilegeDidExpire(); },
       {"event 1108 0", "requestToken"}},
      {"error description",
       false,
       true,
       [](ChannelProxy& p) { p.onError(17, ""); },
       {"error 17 " + std::string(errorDescription(17))}},
      {"warning without text",
       false,
       true,
       [](ChannelProxy& p) { p.onWarning(8, nullptr); },
       {"warning 8 "}},
      {"lost period",
       false,
       true,
       [](ChannelProxy& p) { p.onReconnecting({}, 16); },
       {"lost", "state 4 16"}},
      {"keep-alive",
       false,
       true,
       [](ChannelProxy& p) { p.onReconnecting({}, 14); },
       {"interrupted", "state 4 14"}},
      {"other reconnect",
       false,
       true,
       [](ChannelProxy& p) { p.onReconnecting({}, 13); },
       {"state 4 13"}},
      {"failure",
       false,
       true,
       [](ChannelProxy& p) { p.onConnectionFailure({}, 9); },
       {"lost", "state 5 9"}},
  };
  for (const Case& c : cases) {
    RecordingHandler handler;
    if (c.accept) {
      handler.accept(13013);
      handler.accept(1108);
    }
    makeProxy(c.pass_through, &handler);
    c.raise(*proxy_);
    flushCallbacks();
    EXPECT_EQ(handler.lines(), c.expected) << c.name;
    proxy_.reset();
  }
}

TEST_F(ChannelProxyEventsTest, JoinArrivesBeforeItsStateAndRecordsTellJoinFromRejoin) {
  makeProxy(true, &handler_);
  proxy_->onConnected(info(), 7);
  proxy_->onReconnected(info(), 7);
  flushCallbacks();
  EXPECT_EQ(handler_.lines(),
            (std::vector<std::string>{"event 13001 20", "join room 77", "event 14028 10",
                                      "state 3 1", "event 13001 20", "rejoin room 77",
                                      "event 14028 10", "state 3 15"}));
  // The record of the rejoin: channel, user id text, elapsed, flag 0.
  const std::string record = handler_.record(13001);
  RecordReader in(&record);
  EXPECT_EQ(in.text(), "room");
  EXPECT_EQ(in.text(), "alice");
  in.u32();
  EXPECT_EQ(in.u8(), 0);
  EXPECT_TRUE(in.good());
}

// Records short enough to travel inside the event task and longer ones
// arrive byte-exact and in order, and a declined record of either form is
// still followed by its typed call.
TEST_F(ChannelProxyEventsTest, RecordsOfEveryLengthArriveWholeAndInOrder) {
  class Collecting : public IRtcEngineEventHandler {
   public:
    bool onEvent(int event_id, const std::string* record) override {
      std::lock_guard<std::mutex> lock(mutex_);
      if (event_id != 13013 || record == nullptr) {
        lines_.push_back("unexpected " + std::to_string(event_id));
        return true;
      }
      RecordReader in(record);
      const std::string user = in.text();
      in.u32();
      const size_t stored = record->size() >= 2
                                ? static_cast<size_t>(static_cast<uint8_t>((*record)[0])) |
                                      static_cast<size_t>(static_cast<uint8_t>((*record)[1])) << 8
                                : 0;
      const bool whole = in.good() && stored == record->size() && record->size() == user.size() + 8;
      lines_.push_back("record " + user + (whole ? "" : " torn"));
      // Users of odd length are declined.
      return user.size() % 2 == 0;
    }
    void onUserJoinedUid(uint32_t uid, int) override {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back("typed " + std::to_string(uid));
    }
    std::vector<std::string> lines() {
      std::lock_guard<std::mutex> lock(mutex_);
      return lines_;
    }

   private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
  };
  auto user_of = [](uint32_t length) { return std::string(length, 'a' + length % 26); };
  constexpr uint32_t kLongest = 160;
  for (uint32_t length = 1; length <= kLongest; ++length)
    connection_->accounts[user_of(length)] = length;
  Collecting handler;
  makeProxy(true, &handler);
  std::vector<std::string> expected;
  for (uint32_t length = 1; length <= kLongest; ++length) {
    const std::string user = user_of(length);
    proxy_->onUserJoined(user.c_str());
    expected.push_back("record " + user);
    if (length % 2 == 1) expected.push_back("typed " + std::to_string(length));
  }
  flushCallbacks();
  EXPECT_EQ(handler.lines(), expected);
}

TEST_F(ChannelProxyEventsTest, OversizedRecordIsDeliveredTypedWithOneWarning) {
  testing::LogCapture capture;
  handler_.accept(14009);
  makeProxy(true, &handler_);
  const std::string big(70000, 'x');
  proxy_->onStreamMessage("42", 4, big.data(), big.size());
  const std::string small("a\0b", 3);
  proxy_->onStreamMessage("42", 4, small.data(), small.size());
  flushCallbacks();
  EXPECT_EQ(handler_.lines(), (std::vector<std::string>{"message 42 4 70000", "event 14009 15"}));
  EXPECT_EQ(capture.count("event 14009 record passes 65535 bytes"), 1);
}

TEST_F(ChannelProxyEventsTest, LeaveWithoutManagerNotifiesNoOne) {
  struct Link : IChannelManagerLink {
    bool isAudioPublished() override { return false; }
    bool isCameraPublished() override { return false; }
    bool isScreenPublished() override { return false; }
    ExtensionFilterRegistry* remoteVideoFilters() override { return nullptr; }
    VideoOptions storedVideoOptions() override { return VideoOptions(); }
    void onLeaveFinished(conn_id_t id) override { left.push_back(id); }
    std::vector<conn_id_t> left;
  } link;
  ChannelProxyDeps deps;
  deps.channelManager = &link;
  proxy_ = std::make_unique<ChannelProxySafe>(deps, connection_, &handler_, false, false);
  proxy_->onDisconnected(info(), 5);
  flushCallbacks();
  EXPECT_EQ(link.left, (std::vector<conn_id_t>{3}));
  EXPECT_EQ(handler_.lines(), (std::vector<std::string>{"leave", "state 1 5"}));
  // A proxy being destroyed has dropped the manager: a leave event raised
  // now reaches no one once its task runs after the proxy is gone. The
  // callback worker is held so that the task cannot run before the reset.
  std::shared_ptr<commons::BaseWorker> worker = commons::processCallbackWorker();
  ASSERT_TRUE(worker);
  commons::OneShotEvent release;
  commons::OneShotEvent held;
  worker->asyncCall(QOVIX_FROM_HERE, [&] {
    held.set();
    release.wait(-1);
  });
  testing::waitOrAbort(&held, "the callback worker taking the holding task");
  proxy_->onDisconnected(info(), 5);
  proxy_.reset();
  release.set();
  flushCallbacks();
  EXPECT_EQ(link.left.size(), 1u);
}

TEST_F(ChannelProxyEventsTest, EventsQueuedAtDestructionNeverReachAFreedHandler) {
  std::shared_ptr<commons::BaseWorker> worker = commons::processCallbackWorker();
  ASSERT_TRUE(worker);
  auto handler = std::make_unique<RecordingHandler>();
  makeProxy(true, handler.get());
  // Hold the callback worker so that the events stay queued.
  commons::OneShotEvent release;
  commons::OneShotEvent held;
  worker->asyncCall(QOVIX_FROM_HERE, [&] {
    held.set();
    release.wait(-1);
  });
  testing::waitOrAbort(&held, "the callback worker taking the holding task");
  for (int i = 0; i < 100; ++i) {
    proxy_->onNetworkTypeChanged(i);
    proxy_->onUserJoined("alice");
    proxy_->onDisconnected(info(), 5);
  }
  proxy_.reset();
  handler.reset();
  release.set();
  // The queued tasks run now: with the handler freed, any call would be a
  // use after free under the address sanitizer.
  flushCallbacks();
}

TEST_F(ChannelProxyEventsTest, PushRefusalCountersArePerThread) {
  testing::LogCapture capture;
  makeProxy(false, &handler_);
  connection_->user.setUserRole(2);
  util::ExternalVideoFrame frame;
  // Fresh threads, whose counters start at zero however often this runs.
  std::thread first([&] {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(proxy_->pushVideoFrame(frame), kErrInvalidState);
  });
  first.join();
  std::thread other([&] { EXPECT_EQ(proxy_->pushVideoFrame(frame), kErrInvalidState); });
  other.join();
  EXPECT_EQ(capture.count("[CHP] audience cannot push external video frame"), 5);
  EXPECT_EQ(capture.count("(ignore to avoid too many logs)"), 1);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
