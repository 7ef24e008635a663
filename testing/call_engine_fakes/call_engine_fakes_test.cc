#include "testing/call_engine_fakes/call_engine_fakes.h"

#include "gtest/gtest.h"
#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace testing {
namespace {

TEST(CallEngineFakesTest, CallManagerRecordsAndAnswers) {
  base::ParameterEngine engine;
  rtc::CallContext context(&engine, nullptr);
  FakeCallManager manager;
  context.setCallManager(&manager);
  rtc::JoinParams params;
  params.channelName = "room";
  params.uid = 7;
  manager.emitJoinChannel(params);
  manager.setConnectionState(rtc::kConnectionConnected, rtc::kReasonJoined);
  manager.connectionTimedOut = true;
  EXPECT_TRUE(manager.checkConnectionTimeout());
  manager.requestRetransmission(7, 100, {1, 2, 3});
  EXPECT_EQ(manager.calls(), (std::vector<std::string>{
                                 "emitJoinChannel(room,7)", "setConnectionState(3,1)",
                                 "checkConnectionTimeout()", "requestRetransmission(7,100,3)"}));
  // The context answers through the fake.
  EXPECT_EQ(context.getConnectionState(), rtc::kConnectionConnected);
}

TEST(CallEngineFakesTest, LinkManagerApClientAndCapabilitySyncRecord) {
  FakeKemLinkManager links;
  links.setAudioFecLevel(0x35);
  EXPECT_EQ(links.last(), "setAudioFecLevel(53)");
  links.socketFd = 12;
  EXPECT_EQ(links.linkSocketFd(), 12);
  EXPECT_EQ(links.count("setAudioFecLevel"), 1);

  FakeApClient ap;
  rtc::SignalSubscriber owner;
  ap.eventSignal.connect(&owner, [](const rtc::ApEvent&) {});
  ap.requireAddress({2, "room", "key", 7, 9, "sid", "acc"});
  EXPECT_EQ(ap.requestConfig({{"vendor", "x"}}, 0x48), 0);
  EXPECT_EQ(ap.calls()[0], "requireAddress(2,room,key,7,9,sid,acc)");
  EXPECT_EQ(ap.last(), "requestConfig(1,72)");
  EXPECT_EQ(ap.configParams.at("vendor"), "x");
  EXPECT_EQ(ap.eventSignal.connectionCount(), 1u);

  FakeCapabilitySync sync;
  sync.setCapabilityText("caps");
  sync.onCapabilitySet(4, "remote");
  EXPECT_EQ(sync.calls(),
            (std::vector<std::string>{"setCapabilityText(caps)", "onCapabilitySet(4,remote)"}));
}

TEST(CallEngineFakesTest, PeerManagerAnswersForItsPeers) {
  FakePeerManager peers;
  peers.peers = {1, 2};
  peers.delayMs = 40;
  uint16_t delay = 0;
  EXPECT_TRUE(peers.delayEstimate(2, delay));
  EXPECT_EQ(delay, 40);
  EXPECT_FALSE(peers.delayEstimate(3, delay));
  EXPECT_TRUE(peers.onPeerEvent(1, rtc::kPeerQuit));
  EXPECT_EQ(peers.onlineCount(), 1);
  EXPECT_EQ(peers.last(), "onlineCount()");
  EXPECT_EQ(peers.count("delayEstimate"), 2);
}

TEST(CallEngineFakesTest, NotificationRoutesErrorsAndWarnings) {
  FakeEngineNotification notification;
  base::ParameterEngine engine;
  rtc::CallParameters parameters(&engine);
  // As the parameter engine's result sink.
  engine.setParameters(&notification, commons::JsonDocument("{\"rtc.audio.dtx\":\"x\"}"),
                       /*keepUnmatched=*/false, /*quiet=*/false);
  notification.reportErrorOrWarning(109);
  notification.reportErrorOrWarning(106);
  notification.reportErrorOrWarning(0);
  EXPECT_EQ(
      notification.calls(),
      (std::vector<std::string>{
          "onApiCallResult(-2,rtc.audio.dtx,(null))", "reportErrorOrWarning(109)", "onError(109,)",
          "reportErrorOrWarning(106)", "onWarning(106,)", "reportErrorOrWarning(0)"}));
}

}  // namespace
}  // namespace testing
}  // namespace qovix
