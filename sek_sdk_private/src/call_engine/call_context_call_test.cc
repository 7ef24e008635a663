// The call context's call: join checks, begin and end, echo test, roles and
// playout delays, the pending user-account join, and the timers of the call
// manager are in call_manager_timer_test.cc.
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_manager.h"
#include "sek_sdk_private/src/call_engine/user_account_client_interface.h"
#include "sek_sdk_private/src/call_types/ap_event.h"
#include "sek_sdk_private/src/call_types/debug_command.h"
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
      services.createTimer = [](const std::function<void()>&, uint64_t,
                                bool) -> commons::IoTimerPtr { return nullptr; };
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
  // The join's observers (the gateway lookup among them) get the call's ids.
  std::vector<JoinParams> emitted;
  SignalSubscriber listener;
  context_->joinChannelSignal.connect(&listener,
                                      [&](const JoinParams& p) { emitted.push_back(p); });
  JoinParams params = joinParams("secret-app-id", "room");
  params.userAccount = "1234";
  ASSERT_EQ(context_->joinChannel(params), 0);
  EXPECT_EQ(context_->getLocalUid(), 1234u);
  EXPECT_EQ(context_->getLocalUserAccount(), "1234");
  std::string sid = context_->getSessionId();
  ASSERT_EQ(context_->leaveChannel(), 0);
  ASSERT_EQ(context_->joinChannel(joinParams("ab", "room")), 0);
  EXPECT_EQ(context_->getLocalUserAccount(), "0");
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].uid, 1234u);
  EXPECT_EQ(emitted[0].userAccount, "1234");
  EXPECT_EQ(emitted[1].uid, 0u);
  EXPECT_EQ(emitted[1].userAccount, "0");
  context_->joinChannelSignal.disconnect(&listener);
  const std::string& text = log.text();
  EXPECT_EQ(text.find("secret-app-id"), std::string::npos);
  EXPECT_NE(text.find("appid:'s****d'"), std::string::npos);
  EXPECT_NE(text.find("appid:'****'"), std::string::npos);
  EXPECT_EQ(text.find(sid), std::string::npos);
}

TEST_F(CallContextCallTest, AudienceOfLiveProfileJoinsMuted) {
  CallParameterHelper& helper = context_->getCallParameterHelper();
  ASSERT_EQ(helper.setInt("rtc.channel_profile", 1), 0);
  // The audience's defaults mute at once; the application may unmute
  // before the join, which mutes again.
  EXPECT_TRUE(context_->parameters().audio.muteMe.value());
  ASSERT_EQ(helper.setBool("rtc.audio.mute_me", false), 0);
  ASSERT_EQ(helper.setBool("rtc.video.mute_me", false), 0);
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
  std::vector<int32_t> heard;
  SignalSubscriber listener;
  context_->minPlayoutDelaySignal.connect(&listener, [&](int32_t ms) { heard.push_back(ms); });
  ASSERT_EQ(context_->getCallParameterHelper().setInt("rtc.min_playout_delay", 300), 0);
  // Set: both delays take it at once.
  EXPECT_EQ(context_->parameters().audio.playoutDelayMs, 300);
  EXPECT_EQ(context_->parameters().video.playoutDelayMs, 300);
  EXPECT_EQ(heard, std::vector<int32_t>{300});
  // The communication profile raises each of its delays to it.
  context_->applyChannelProfile();
  EXPECT_EQ(context_->parameters().audio.playoutDelayMs, 300);
  EXPECT_EQ(context_->parameters().video.playoutDelayMs, 500);
  {
    testing::LogCapture log;
    ASSERT_EQ(context_->getCallParameterHelper().setInt("rtc.min_playout_delay", 5000), 0);
    EXPECT_EQ(context_->parameters().misc.minPlayoutDelay.value(), 4000);
    EXPECT_EQ(context_->parameters().video.playoutDelayMs, 4000);
    EXPECT_NE(log.text().find("use 4s instead"), std::string::npos);
  }
  ASSERT_EQ(context_->getCallParameterHelper().setInt("rtc.min_playout_delay", 300), 0);
  context_->applyChannelProfile();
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
  context_->startProxy();
  EXPECT_TRUE(journal.empty());
  // Turning the proxy on in IDLE builds a configuration but applies nothing.
  ASSERT_EQ(context_->getCallParameterHelper().setBool("rtc.enable_proxy", true), 0);
  ASSERT_NE(context_->cloudProxyConfig(), nullptr);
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

// Outside a call the profile and the role apply at once: a broadcaster's
// role is in force before the join, so the join's requests carry it.
TEST_F(CallContextCallTest, ProfileAndRoleParametersApplyOutsideACall) {
  CallParameterHelper& helper = context_->getCallParameterHelper();
  EXPECT_EQ(helper.setInt("rtc.channel_profile", 3), -2);
  EXPECT_EQ(helper.setInt("rtc.channel_profile", -1), -2);
  EXPECT_EQ(context_->parameters().misc.channelProfile.value(), 0);
  // Communication profile: the role is only stored.
  EXPECT_EQ(helper.setInt("rtc.client_role", 1), 0);
  EXPECT_EQ(context_->getClientRole(), kClientRoleAudience);

  ASSERT_EQ(helper.setInt("rtc.channel_profile", 1), 0);
  EXPECT_EQ(context_->parameters().audio.playoutDelayMs, 1000);  // audience defaults
  struct Step {
    int32_t role;
    int32_t inForce;
    int32_t playoutDelayMs;
  };
  for (const Step& step : {Step{1, 1, 100}, Step{2, 2, 1000}, Step{1, 1, 100}}) {
    EXPECT_EQ(helper.setInt("rtc.client_role", step.role), 0);
    EXPECT_EQ(context_->getClientRole(), step.inForce);
    EXPECT_EQ(context_->parameters().misc.clientRole.value(), step.role);
    EXPECT_EQ(context_->parameters().audio.playoutDelayMs, step.playoutDelayMs);
  }
  // The application hears no role change for a role it set itself outside
  // a call; the notification's own muting is left as it was.
  EXPECT_FALSE(notification_.muted);

  // Back in the communication profile the role observer is gone.
  ASSERT_EQ(helper.setInt("rtc.channel_profile", 0), 0);
  EXPECT_EQ(helper.setInt("rtc.client_role", 2), 0);
  EXPECT_EQ(context_->getClientRole(), kClientRoleBroadcaster);

  // During a call the profile stays.
  ASSERT_EQ(context_->joinChannel(joinParams("key", "room")), 0);
  EXPECT_EQ(helper.setInt("rtc.channel_profile", 1), -5);
  EXPECT_EQ(context_->parameters().misc.channelProfile.value(), 0);
}

// During a call a new role is stored and asked of the servers; it is in
// force only when they accept it.
TEST_F(CallContextCallTest, RoleParameterDuringACallIsAskedOfTheServers) {
  CallParameterHelper& helper = context_->getCallParameterHelper();
  ASSERT_EQ(helper.setInt("rtc.channel_profile", 1), 0);
  ASSERT_EQ(context_->joinChannel(joinParams("key", "room")), 0);
  ASSERT_NE(context_->getCallManager(), nullptr);
  EXPECT_EQ(helper.setInt("rtc.client_role", 3), -1);
  EXPECT_EQ(context_->parameters().misc.clientRole.value(), 2);
  EXPECT_FALSE(context_->localMuteGuard().armed());
  EXPECT_EQ(helper.setInt("rtc.client_role", 1), 0);
  EXPECT_EQ(context_->parameters().misc.clientRole.value(), 1);
  EXPECT_EQ(context_->getClientRole(), kClientRoleAudience);
  EXPECT_TRUE(context_->localMuteGuard().armed());
}

TEST_F(CallContextCallTest, AccessPointParametersReachTheProcess) {
  std::vector<std::string> journal;
  CallServices services;
  services.setApStaticAddresses = [&](const std::vector<std::string>& addresses, int32_t port) {
    std::string line = "ap";
    for (const std::string& address : addresses) line += " " + address;
    journal.push_back(line + " port " + std::to_string(port));
  };
  services.setCryptoAccess = [&](bool enabled) {
    journal.push_back(std::string("crypto ") + (enabled ? "on" : "off"));
  };
  makeContext(services);
  CallParameterHelper& helper = context_->getCallParameterHelper();
  // Without a list the port alone changes nothing: it goes with the list.
  ASSERT_EQ(helper.setInt("rtc.ap_port", 9000), 0);
  EXPECT_TRUE(journal.empty());
  ASSERT_EQ(helper.setParameters("{\"rtc.ap_list\":[\"10.0.0.7\",\"::1\"]}"), 0);
  ASSERT_EQ(helper.setBool("rtc.enable_crypto_access", false), 0);
  // A new port goes to the list in force, whichever of the two came first.
  ASSERT_EQ(helper.setInt("rtc.ap_port", 9001), 0);
  ASSERT_EQ(helper.setParameters("{\"rtc.ap_list\":[]}"), 0);
  ASSERT_EQ(helper.setInt("rtc.ap_port", 9002), 0);
  EXPECT_EQ(journal, (std::vector<std::string>{"ap 10.0.0.7 ::1 port 9000", "crypto off",
                                               "ap 10.0.0.7 ::1 port 9001", "ap port 9001"}));
  context_.reset();  // the services' journal goes with this test
}

TEST_F(CallContextCallTest, EncryptionModeIsCheckedAndStoredInLowerCase) {
  CallParameterHelper& helper = context_->getCallParameterHelper();
  struct Case {
    const char* mode;
    int expected;
    const char* stored;
  };
  const Case cases[] = {
      {"AES-128-ECB", 0, "aes-128-ecb"},
      {"aes-128-cbc", -2, "aes-128-ecb"},
      {"sm4-128-ecb", 0, "sm4-128-ecb"},
      {"aes-128-ecb ", -2, "sm4-128-ecb"},
      {"", 0, ""},
      {"Aes-128-Gcm", 0, "aes-128-gcm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(helper.setString("rtc.encryption.mode", c.mode), c.expected) << c.mode;
    EXPECT_EQ(context_->parameters().misc.encryptionMode.value(), c.stored) << c.mode;
  }
  ASSERT_EQ(context_->joinChannel(joinParams("key", "room")), 0);
  EXPECT_EQ(helper.setString("rtc.encryption.mode", "aes-256-xts"), -5);
  EXPECT_EQ(context_->parameters().misc.encryptionMode.value(), "aes-128-gcm");
}

// The debugging keys become commands for the diagnostics uploader.
TEST_F(CallContextCallTest, DebugKeysBecomeCommands) {
  std::vector<std::string> heard;
  SignalSubscriber listener;
  context_->debugCommandSignal.connect(&listener, [&](const DebugCommand& command) {
    std::string line = command.command + " " + command.commandId + (command.flag ? " 1" : " 0");
    for (const auto& entry : command.parameters) line += " " + entry.first + "=" + entry.second;
    heard.push_back(line);
  });
  context_->debugSignal.connect(&listener,
                                [&](bool on) { heard.push_back(on ? "debug on" : "debug off"); });
  struct Case {
    const char* json;
    const char* expected;
  };
  // Debugging is on by default; once the application turns it off a debug
  // command does nothing.
  ASSERT_EQ(context_->getCallParameterHelper().setParameters("{\"rtc.debug.enable\":false}"), 0);
  EXPECT_EQ(heard, std::vector<std::string>{"debug off"});
  heard.clear();
  ASSERT_EQ(context_->getCallParameterHelper().setParameters(
                "{\"rtc.debug.command\":{\"command\":\"collect.log\",\"uuid\":\"x\"}}"),
            0);
  EXPECT_TRUE(heard.empty());
  const Case cases[] = {
      {"{\"rtc.debug.enable\":true}", "debug on"},
      {"{\"rtc.audio.apm_dump\":true}",
       "dump.audio.pcm apm 1 action=start location=apm max_bytesize=120000000"},
      {"{\"rtc.audio.apm_dump\":false}",
       "dump.audio.pcm apm 1 action=stop duration=500 location=apm max_bytesize=120000000"},
      {"{\"rtc.audio.frame_dump\":{\"uuid\":\"u1\",\"location\":\"near\",\"max_size_bytes\":"
       "\"9\"}}",
       "dump.audio.pcm u1 1 action= duration= location=near max_bytesize=9"},
      {"{\"rtc.debug.command\":{\"command\":\"collect.log\",\"uuid\":\"x\",\"parameters\":{"
       "\"a\":\"b\"}}}",
       "collect.log x 1"},
      {"{\"rtc.debug.command\":{\"command\":\"dump.video\",\"uuid\":\"y\",\"parameters\":{"
       "\"a\":\"b\",\"\":\"skipped\",\"n\":3}}}",
       "dump.video y 1 a=b n="},
      {"{\"rtc.upload_log_request\":\"req-7\"}", "log.uploader req-7 1"},
  };
  for (const Case& c : cases) {
    heard.clear();
    ASSERT_EQ(context_->getCallParameterHelper().setParameters(c.json), 0) << c.json;
    EXPECT_EQ(heard, std::vector<std::string>{c.expected}) << c.json;
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
