// The call manager's timers on a real worker.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_manager.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

using testing::FakeEngineNotification;

JoinParams joinParams(const char* key, const char* channel) {
  JoinParams params;
  params.key = key;
  params.channelName = channel;
  return params;
}

// Timers on a real worker: each fires, deletes itself inside its callback
// (checked by ASan) and reports once.
TEST(CallManagerTimerTest, JoinTimeoutAndLostPeriod) {
  testing::TestWorker worker("CallTimerWorker");
  base::ParameterEngine engine;
  testing::Notifier notifier;
  int timeouts = 0;
  std::vector<std::string> states;  // under notifier's lock

  class Notification : public FakeEngineNotification {
   public:
    explicit Notification(testing::Notifier& n, std::vector<std::string>& s) : n_(n), s_(s) {}
    void onConnectionStateChanged(int32_t state, int32_t reason) override {
      n_.update([&] { s_.push_back(std::to_string(state) + "," + std::to_string(reason)); });
    }

   private:
    testing::Notifier& n_;
    std::vector<std::string>& s_;
  } notification(notifier, states);

  std::unique_ptr<CallContext> context;
  SignalSubscriber listener;
  worker.run([&] {
    CallServices services;
    services.createTimer = [&](std::function<void()> callback, uint64_t ms, bool repeat) {
      return worker.get()->createTimer(std::move(callback), ms, repeat);
    };
    context = std::make_unique<CallContext>(&engine, &notification, services);
    context->getCallParameterHelper().setInt("rtc.join_channel_timeout", 5);
    context->getCallParameterHelper().setInt("rtc.connection_lost_period", 5);
    context->joinTimeoutSignal.connect(&listener,
                                       [&](int32_t) { notifier.update([&] { ++timeouts; }); });
    ASSERT_EQ(context->joinChannel(joinParams("key", "room")), 0);
    CallManager* cm = static_cast<CallManager*>(context->getCallManager());
    cm->onJoinSuccess(1);
    cm->onLinkStateChanged(1, 0);  // stops both timers
    cm->onLinkStateChanged(1, 2);  // lost: the lost period starts again
  });
  EXPECT_TRUE(notifier.waitUntil(
      [&] { return std::find(states.begin(), states.end(), "4,16") != states.end(); }));
  worker.run([&] {
    EXPECT_EQ(context->getConnectionState(), kConnectionReconnecting);
    EXPECT_EQ(context->linkState(), kLinkLost);
    context->leaveChannel();
    // A new call whose join times out.
    ASSERT_EQ(context->joinChannel(joinParams("key", "room")), 0);
  });
  EXPECT_TRUE(notifier.waitUntil([&] { return timeouts == 1; }));
  worker.run([&] { context.reset(); });
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
