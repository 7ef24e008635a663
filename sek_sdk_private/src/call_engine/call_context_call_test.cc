// The call context's call: join checks, begin and end, echo test, roles and
// playout delays, the pending user-account join, and the timers of the call
// manager are in call_manager_timer_test.cc.
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk_private/src/call_engine/ap_event.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_manager.h"
#include "sek_sdk_private/src/call_engine/user_account_client_interface.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/log_capture.h"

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

class CallContextCallTest : public ::testing::Test {
 protected:
  void SetUp() override { makeContext(CallServices()); }
  void makeContext(CallServices services) {
    if (!services.createTimer)
      services.createTimer = [](const std::function<void()>&, uint64_t, bool) -> commons::IoTimer* {
        return nullptr;
      };
    context_.reset();
    context_ = std::make_unique<CallContext>(&engine_, &notification_, std::move(services));
  }
  void TearDown() override { context_.reset(); }

  base::ParameterEngine engine_;
  FakeEngineNotification notification_;
  std::unique_ptr<CallContext> context_;
};

TEST_F(CallContextCallTest, JoinChecksInOrder) {
  struct Case {
    const char* key;
    const char* channel;
    bool stringUid;
    int expected;
  };
  std::vector<Case> cases = {
      {"", "", false, -101},     // the key is checked first
      {"key", "", false, -102},  //
      {"key", "c", true, -17},   // a user account in compatible mode
      {"key", "c", false, 0},    //
      {"key", "c", false, -17},  // a second join while in CALL
  };
  for (const Case& c : cases) {
    JoinParams params = joinParams(c.key, c.channel);
    params.useStringUid = c.stringUid;
    params.userAccount = c.stringUid ? "alice" : "";
    EXPECT_EQ(context_->joinChannel(params), c.expected) << c.key << "/" << c.channel;
  }
  std::vector<std::string> errors;
  for (const std::string& call : notification_.calls())
    if (call.rfind("onError", 0) == 0) errors.push_back(call);
  EXPECT_EQ(errors, (std::vector<std::string>{"onError(101,)", "onError(102,)", "onError(17,)",
                                              "onError(17,)"}));
  EXPECT_EQ(context_->callState(), CallState::kCall);
}

TEST_F(CallContextCallTest, CompatibleModeUidsAndMaskedBeginLine) {
  testing::LogCapture log;
  JoinParams params = joinParams("secret-app-id", "room");
  params.userAccount = "1234";
  ASSERT_EQ(context_->joinChannel(params), 0);
  EXPECT_EQ(context_->getLocalUid(), 1234u);
  EXPECT_EQ(context_->getLocalUserAccount(), "1234");
  std::string sid = context_->getSessionId();
  ASSERT_EQ(context_->leaveChannel(), 0);
  ASSERT_EQ(context_->joinChannel(joinParams("ab", "room")), 0);
  EXPECT_EQ(context_->getLocalUserAccount(), "0");
  const std::string& text = log.text();
  EXPECT_EQ(text.find("secret-app-id"), std::string::npos);
  EXPECT_NE(text.find("appid:'s****d'"), std::string::npos);
  EXPECT_NE(text.find("appid:'****'"), std::string::npos);
  EXPECT_EQ(text.find(sid), std::string::npos);
}

TEST_F(CallContextCallTest, AudienceOfLiveProfileJoinsMuted) {
  ASSERT_EQ(context_->getCallParameterHelper().setInt("rtc.channel_profile", 1), 0);
  EXPECT_FALSE(context_->parameters().audio.muteMe.value());
  bool muted_when_join_emitted = false;
  SignalSubscriber listener;
  context_->joinChannelSignal.connect(&listener, [&](const JoinParams&) {
    muted_when_join_emitted =
        context_->parameters().audio.muteMe.value() && context_->parameters().video.muteMe.value();
  });
  ASSERT_EQ(context_->joinChannel(joinParams("key", "room")), 0);
  EXPECT_TRUE(muted_when_join_emitted);
  ASSERT_EQ(context_->leaveChannel(), 0);
  EXPECT_FALSE(context_->parameters().audio.muteMe.value());  // reset at call end
}

TEST_F(CallContextCallTest, StateRefusals) {
  EXPECT_EQ(context_->leaveChannel(), -18);
  EXPECT_EQ(context_->stopEchoTest(), -5);
  ASSERT_EQ(context_->joinChannel(joinParams("key", "room")), 0);
  EXPECT_EQ(context_->stopEchoTest(), -5);
  EXPECT_EQ(context_->startEchoTest(), -5);
  ASSERT_EQ(context_->leaveChannel(), 0);
  ASSERT_EQ(context_->startEchoTest(), 0);
  EXPECT_EQ(context_->callState(), CallState::kEchoTest);
  EXPECT_EQ(notification_.last(), "onConnectionStateChanged(2,17)");
  ASSERT_EQ(context_->stopEchoTest(), 0);
  EXPECT_EQ(context_->callState(), CallState::kIdle);
  EXPECT_EQ(context_->getCallManager(), nullptr);
}

TEST_F(CallContextCallTest, ClientRoleOnceAndUnknownRoleRefused) {
  ASSERT_EQ(context_->getCallParameterHelper().setInt("rtc.channel_profile", 1), 0);
  context_->setClientRole(kClientRoleBroadcaster);
  context_->setClientRole(kClientRoleBroadcaster);
  context_->setClientRole(3);
  int changes = 0;
  for (const std::string& call : notification_.calls())
    changes += call.rfind("onClientRoleChanged", 0) == 0;
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(context_->getClientRole(), kClientRoleBroadcaster);
  EXPECT_EQ(context_->parameters().audio.playoutDelayMs, 100);
}

TEST_F(CallContextCallTest, PlayoutDelaysFollowTheMinimum) {
  ASSERT_EQ(context_->getCallParameterHelper().setInt("rtc.min_playout_delay", 300), 0);
  context_->applyChannelProfile();
  EXPECT_EQ(context_->parameters().audio.playoutDelayMs, 300);
  EXPECT_EQ(context_->parameters().video.playoutDelayMs, 500);
  ASSERT_EQ(context_->getCallParameterHelper().setInt("rtc.channel_profile", 1), 0);
  context_->applyChannelProfile();  // audience: both replaced by the minimum
  EXPECT_EQ(context_->parameters().audio.playoutDelayMs, 300);
  EXPECT_EQ(context_->parameters().video.playoutDelayMs, 300);
}

// Records the registrations; the test answers through the callbacks the
// call context gave.
class FakeUserAccountClient : public IUserAccountClient {
 public:
  explicit FakeUserAccountClient(std::vector<std::string>* journal) : journal_(journal) {}
  void registerUserAccount(const std::string& sid, const std::string& key,
                           const std::string& account) override {
    journal_->push_back(sid + "/" + key + "/" + account);
  }

 private:
  std::vector<std::string>* journal_;
};

TEST_F(CallContextCallTest, PendingAccountJoinBeginsOnItsAnswer) {
  std::vector<std::string> registrations;
  UserAccountClientCallbacks callbacks;
  int made = 0;
  CallServices services;
  services.uidByUserAccount = [](const std::string& account) {
    return account == "known" ? 42u : 0u;
  };
  services.makeUserAccountClient = [&](const UserAccountClientCallbacks& given) {
    ++made;
    callbacks = given;
    return std::make_unique<FakeUserAccountClient>(&registrations);
  };
  makeContext(services);
  context_->setCompatibleMode(false);
  JoinParams params = joinParams("key", "room");
  params.useStringUid = true;
  params.userAccount = "known";
  ASSERT_EQ(context_->joinChannel(params), 0);
  EXPECT_EQ(context_->getLocalUid(), 42u);
  EXPECT_EQ(made, 0);  // a known account needs no client
  ASSERT_EQ(context_->leaveChannel(), 0);

  params.userAccount = "bob";
  ASSERT_EQ(context_->joinChannel(params), 0);
  EXPECT_EQ(context_->callState(), CallState::kIdle);
  std::string prepared_sid = context_->getSessionId();
  ASSERT_EQ(registrations, std::vector<std::string>{prepared_sid + "/key/bob"});
  int ap_events = 0;
  SignalSubscriber listener;
  context_->apEventSignal.connect(&listener, [&](const ApEvent&) { ++ap_events; });
  callbacks.onApEvent(ApEvent());
  EXPECT_EQ(ap_events, 1);
  callbacks.onAnswer(9, "carol", 0);  // another account: ignored
  EXPECT_EQ(context_->callState(), CallState::kIdle);
  callbacks.onAnswer(9, "bob", 0);
  EXPECT_EQ(context_->callState(), CallState::kCall);
  EXPECT_EQ(context_->getLocalUid(), 9u);
  EXPECT_EQ(context_->getSessionId(), prepared_sid);
  EXPECT_EQ(context_->getConnectionState(), kConnectionConnecting);
  ASSERT_EQ(context_->leaveChannel(), 0);

  params.userAccount = "dave";
  ASSERT_EQ(context_->joinChannel(params), 0);
  EXPECT_EQ(made, 1);  // one client for every later join
  EXPECT_EQ(registrations.size(), 2u);
  callbacks.onAnswer(0, "dave", 1);
  EXPECT_EQ(context_->getConnectionState(), kConnectionFailed);
  EXPECT_EQ(notification_.last(), "onConnectionStateChanged(5,6)");
  // The pending join was dropped: a repeated answer changes nothing.
  callbacks.onAnswer(0, "dave", 0);
  EXPECT_EQ(context_->getConnectionState(), kConnectionFailed);
}

TEST_F(CallContextCallTest, CallInfoAndProxyOfTheCall) {
  std::vector<std::string> journal;
  bool accept = true;
  CallServices services;
  services.appId = "app-of-process";
  services.setProxyConfig = [&](const commons::CloudProxyConfig& config) {
    journal.push_back("set " + std::to_string(config.type));
    return accept;
  };
  services.startProxyCall = [&](const CallInfo& info) {
    journal.push_back("start " + info.channelName + " " + info.key + " " +
                      std::to_string(info.uid) + " " + info.sessionId);
  };
  services.resetProxy = [&] { journal.push_back("reset"); };
  makeContext(services);

  CallInfo idle = context_->makeCallInfo();
  EXPECT_EQ(idle.channelName, "OutChannel");
  EXPECT_EQ(idle.key, "app-of-process");
  EXPECT_FALSE(idle.sessionId.empty());

  // No configuration: nothing reaches the transport provider.
  ASSERT_EQ(context_->getCallParameterHelper().setBool("rtc.enable_proxy", true), 0);
  context_->startProxy();
  EXPECT_TRUE(journal.empty());

  auto config = std::make_unique<commons::CloudProxyConfig>();
  config->type = 3;
  context_->setCloudProxyConfig(std::move(config));
  JoinParams params = joinParams("token", "room");
  params.uid = 7;
  ASSERT_EQ(context_->joinChannel(params), 0);
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0], "set 3");
  EXPECT_EQ(journal[1], "start room token 7 " + context_->sessionId());
  ASSERT_EQ(context_->leaveChannel(), 0);
  EXPECT_EQ(journal.back(), "reset");

  // A configuration the provider refuses starts nothing.
  journal.clear();
  accept = false;
  ASSERT_EQ(context_->joinChannel(params), 0);
  EXPECT_EQ(journal, std::vector<std::string>{"set 3"});
  context_.reset();  // the services' journal goes with this test
}

TEST_F(CallContextCallTest, CallHearsTheNetworkWhileItLasts) {
  CallServices::NetworkTypeCallback on_type;
  std::function<void()> on_reset;
  std::weak_ptr<void> watch;
  CallServices services;
  services.watchNetwork = [&](CallServices::NetworkTypeCallback type_callback,
                              std::function<void()> reset_callback) {
    on_type = std::move(type_callback);
    on_reset = std::move(reset_callback);
    auto handle = std::make_shared<int>(0);
    watch = handle;
    return std::shared_ptr<void>(handle);
  };
  makeContext(services);
  ASSERT_EQ(context_->joinChannel(joinParams("key", "room")), 0);
  ASSERT_TRUE(on_type && on_reset);
  EXPECT_FALSE(watch.expired());

  std::vector<int32_t> changes;
  SignalSubscriber listener;
  context_->networkChangedSignal.connect(
      &listener, [&](bool, int32_t, int32_t new_type) { changes.push_back(new_type); });
  on_type(false, kNetworkWifi, kNetworkMobile4G);
  EXPECT_EQ(changes, std::vector<int32_t>{kNetworkMobile4G});

  on_reset();  // connecting: no reconnect
  EXPECT_EQ(context_->getConnectionState(), kConnectionConnecting);
  context_->getCallManager()->setConnectionState(kConnectionConnected, kReasonJoined);
  on_reset();
  EXPECT_EQ(context_->getConnectionState(), kConnectionReconnecting);
  EXPECT_EQ(notification_.last(), "onConnectionStateChanged(4,11)");

  ASSERT_EQ(context_->leaveChannel(), 0);
  EXPECT_TRUE(watch.expired());
}

// The connection registers its receivers once, when it is initialised: a
// second call of the connection must still deliver to them.
TEST_F(CallContextCallTest, RegisteredReceiversServeEveryCall) {
  struct CountingSink : IPacketFilter<const VideoPacketRecord> {
    int filter(const VideoPacketRecord&) override {
      ++count;
      return 0;
    }
    int count = 0;
  } sink;
  MediaReceivers receivers;
  receivers.videoSink = &sink;
  context_->setMediaReceivers(receivers);
  VideoPacketRecord packet;
  packet.uid = 3;
  for (int call = 1; call <= 2; ++call) {
    ASSERT_EQ(context_->joinChannel(joinParams("key", "room")), 0);
    context_->getCallManager()->onVideoPacket(packet);
    EXPECT_EQ(sink.count, call);
    ASSERT_EQ(context_->leaveChannel(), 0);
  }
}

TEST_F(CallContextCallTest, FallbackKeysAndPendingConfiguration) {
  EXPECT_EQ(engine_.setParameters("{\"rtc.api.leave_channel\":true}"), -18);
  EXPECT_EQ(engine_.setParameters("{\"rtc.api.set_uid_compatible_mode\":false}"), 0);
  EXPECT_FALSE(context_->compatibleMode());
  ASSERT_EQ(context_->joinChannel(joinParams("key", "room")), 0);
  context_->setPendingConfig("{\"configs\":{\"rtc.join_channel_timeout\":7000},\"version\":\"3\"}");
  EXPECT_EQ(engine_.setParameters("{\"rtc.api.leave_channel\":true}"), 0);
  EXPECT_EQ(context_->parameters().network.joinChannelTimeout.value(), 7000);
  EXPECT_EQ(context_->lastConfigVersion(), "3");
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
