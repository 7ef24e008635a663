#include "sek_sdk_private/src/call_engine/call_context.h"

#include <string>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

TEST(CallContextTest, MinimalContextAnswersItsNeighbours) {
  base::ParameterEngine engine;
  CallContext context(&engine, nullptr);
  EXPECT_EQ(context.callState(), CallState::kIdle);
  EXPECT_EQ(context.joinChannel(JoinParams()), -101);
  EXPECT_EQ(context.getCallManager(), nullptr);
  EXPECT_EQ(context.getConnectionState(), kConnectionDisconnected);
  EXPECT_EQ(context.getCallStatsLogger(), nullptr);
  EXPECT_EQ(context.ensureCrossChannelManager(), nullptr);  // no maker, no relay
  EXPECT_EQ(context.getNetworkType(), kNetworkUnknown);
  EXPECT_EQ(context.loginStrategy(), kLoginParallel);
  EXPECT_EQ(context.linkState(), kLinkConnected);
  EXPECT_EQ(context.getClientRole(), kClientRoleAudience);

  // Parameters live on the connection's engine.
  EXPECT_EQ(context.getCallParameterHelper().setInt("rtc.join_channel_timeout", 3000), 0);
  EXPECT_EQ(context.parameters().network.joinChannelTimeout.value(), 3000);

  TargetBitrateRecord record;
  ASSERT_TRUE(context.getTargetBitrates(record));
  EXPECT_EQ(record.values[TargetBitrateRecord::kLargerDimension], 640);
  EXPECT_EQ(record.values[TargetBitrateRecord::kSmallerDimension], 360);
  EXPECT_EQ(record.values[TargetBitrateRecord::kFrameRate], 15);
  EXPECT_EQ(record.bitrateKbps(), 400);
  EXPECT_EQ(record.values[4], -1);  // left unchanged

  // Audio below 1000 bit/s counts as 50 kbit/s.
  EXPECT_EQ(context.getReportBitrate(), 450u);
  context.setAudioProfileBitrate(48000);
  EXPECT_EQ(context.getReportBitrate(), 448u);
}

// Remote users who never announced an account are still named: in
// uid-compatible mode (the default) a uid is its own decimal account; in
// string mode only registered accounts are known.
TEST(CallContextTest, RemoteAccountsByMode) {
  struct Case {
    const char* name;
    bool compatible;
    uint32_t uid;
    const char* account;
    std::string expectedAccount;  // of `uid`
    uint32_t expectedUid;         // of `account`
  };
  const Case cases[] = {
      {"compatible, unknown uid", true, 1002, "1003", "1002", 1003},
      {"compatible, registered", true, 7, "bob", "bob", 7},
      {"compatible, not numeric", true, 1002, "carol", "1002", 0},
      {"string mode, unknown", false, 1002, "1003", "", 0},
      {"string mode, registered", false, 7, "bob", "bob", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ParameterEngine engine;
    CallContext context(&engine, nullptr);
    context.setCompatibleMode(c.compatible);
    context.registerUserAccount(7, "bob");
    EXPECT_EQ(context.getUserAccountByUid(c.uid), c.expectedAccount);
    EXPECT_EQ(context.getUidByUserAccount(c.account), c.expectedUid);
  }
}

TEST(CallContextTest, TheFirstMediaRelayLoginTimeOfACallIsKept) {
  base::ParameterEngine engine;
  CallContext context(&engine, nullptr);
  EXPECT_EQ(context.kemLoginServerTime(), 0u);
  // A later login of the same call (another link) changes nothing, not even
  // one that answered 0 first.
  context.noteKemLoginServerTime(0);
  context.noteKemLoginServerTime(0x1234567890ull);
  EXPECT_EQ(context.kemLoginServerTime(), 0u);
  context.resetCallState();
  context.noteKemLoginServerTime(0x1234567890ull);
  context.noteKemLoginServerTime(7);
  EXPECT_EQ(context.kemLoginServerTime(), 0x1234567890ull);
  context.resetCallState();
  EXPECT_EQ(context.kemLoginServerTime(), 0u);
}

TEST(CallContextTest, EncryptionFollowsTheFlagOrTheMasterKey) {
  base::ParameterEngine engine;
  CallContext context(&engine, nullptr);
  EXPECT_FALSE(context.isEncryptionEnabled());
  EXPECT_EQ(context.getCallParameterHelper().setString("rtc.encryption.master_key", "k"), 0);
  EXPECT_TRUE(context.isEncryptionEnabled());
  EXPECT_EQ(context.getCallParameterHelper().setString("rtc.encryption.master_key", ""), 0);
  context.setEncryptionFlag(true);
  EXPECT_TRUE(context.isEncryptionEnabled());
}

TEST(CallContextTest, TheMuteGuardHearsTheContextsSignals) {
  base::ParameterEngine engine;
  CallContext context(&engine, nullptr);
  context.localMuteGuard().arm();
  context.localAudioMuteSignal.emit(true);
  EXPECT_TRUE(context.localMuteGuard().audioMuteChanged());
  EXPECT_FALSE(context.localMuteGuard().videoMuteChanged());
}

TEST(CallContextTest, ObserversItInstalledAreDroppedBeforeItsItemsDie) {
  base::ParameterEngine engine;
  {
    CallContext context(&engine, nullptr);
    const size_t own = context.observedItemCount();
    EXPECT_GT(own, 0u);
    context.parameters().video.preview.installObserver(
        &context, [&context](const bool& on) { context.localAudioMuteSignal.emit(on); });
    EXPECT_EQ(context.observedItemCount(), own + 1);
  }
  // ASan checks that the destruction touched no freed item.
  EXPECT_EQ(engine.findParameter("rtc.video.preview"), nullptr);
  EXPECT_EQ(engine.findParameter("rtc.audio.mute_me"), nullptr);
}

TEST(CallParameterHelperTest, WritesOneKeyDocuments) {
  base::ParameterEngine engine;
  CallParameters parameters(&engine);
  CallParameterHelper helper(&engine);
  EXPECT_EQ(helper.setBool("rtc.video.enabled", true), 0);
  EXPECT_TRUE(parameters.video.enabled.value());
  EXPECT_EQ(helper.setUint("rtc.cc_private", 7), 0);
  EXPECT_EQ(parameters.network.ccPrivate.value(), 7u);
  EXPECT_EQ(helper.setNumber("rtc.audio.dtx", 1.0), 0);
  EXPECT_EQ(parameters.audio.dtx.value(), 1);
  commons::JsonDocument list("[\"k:1\"]");
  EXPECT_EQ(helper.setJson("rtc.kem_list", list), 0);
  EXPECT_EQ(parameters.network.kemList.value(), std::vector<std::string>{"k:1"});
  EXPECT_EQ(helper.setInt("rtc.join_channel_timeout", 10), 0);
  EXPECT_EQ(helper.setBool("rtc.audio.enabled", true), -11);
  EXPECT_EQ(helper.setString("rtc.video.enabled", "on"), -2);
  EXPECT_EQ(helper.setBool("", true), -2);
  EXPECT_EQ(helper.setBool(nullptr, true), -2);
  EXPECT_EQ(helper.setBool("rtc.nobody", true), -4);

  commons::JsonDocument output;
  EXPECT_EQ(helper.getParameters("[\"rtc.join_channel_timeout\"]", output), 0);
  EXPECT_EQ(output.toString(), "{\"rtc.join_channel_timeout\":10}");
  EXPECT_EQ(helper.setParameters("{\"rtc.new_kem\":true}"), 0);
  EXPECT_TRUE(parameters.network.newKem.value());
  EXPECT_EQ(helper.setParameters("not json"), -2);

  CallParameterHelper detached(nullptr);
  EXPECT_EQ(detached.setBool("rtc.video.enabled", false), kParameterNoEngine);
}

TEST(CallParameterHelperTest, ApiSettersReachTheirItems) {
  base::ParameterEngine engine;
  CallParameters parameters(&engine);
  CallParameterHelper helper(&engine);
  // The per-peer setters write the [uid, value] pairs the items take.
  EXPECT_EQ(helper.muteRemoteAudio("4000000000", true), 0);
  EXPECT_EQ(parameters.audio.mutePeer.value(), (PeerBool{4000000000u, true}));
  EXPECT_EQ(helper.muteRemoteVideo("12", true), 0);
  EXPECT_EQ(parameters.video.mutePeer.value(), (PeerBool{12, true}));
  EXPECT_EQ(helper.setRemoteVideoStreamType("12", 1), 0);
  EXPECT_EQ(parameters.video.setRemoteVideoStream.value(), (PeerInt{12, 1}));
  for (const char* bad : {"", "x1", "12}", "-1", "99999999999", "1 2"})
    EXPECT_EQ(helper.muteRemoteAudio(bad, true), -2) << bad;

  EXPECT_EQ(helper.muteLocalAudio(true), 0);
  EXPECT_EQ(helper.muteLocalAudio(true), 0);
  EXPECT_EQ(helper.enableAudio(true), -11);
  EXPECT_EQ(helper.setChannelProfile(1), 0);
  EXPECT_EQ(parameters.misc.channelProfile.value(), 1);

  helper.setKemList("relay.example", 8001);
  EXPECT_EQ(parameters.network.kemList.value(), std::vector<std::string>{"relay.example:8001"});
  helper.setKemList(nullptr, 1);
  EXPECT_EQ(parameters.network.kemList.value().size(), 1u);

  EncryptionConfig config;
  config.mode = 1;
  config.key = "k";
  EXPECT_EQ(helper.enableEncryption(true, config), -4);
  EXPECT_TRUE(parameters.misc.encryptionMasterKey.value().empty());
  config.mode = 4;
  config.key = "";
  EXPECT_EQ(helper.enableEncryption(true, config), -2);
  config.key = "secret";
  // Mode 4 switches on the authenticated default, whatever the mode held.
  for (const char* before : {"", "aes-128-xts", "aes-128-gcm"}) {
    SCOPED_TRACE(before);
    EXPECT_EQ(helper.setString("rtc.encryption.mode", before), 0);
    EXPECT_EQ(helper.enableEncryption(true, config), 0);
    EXPECT_EQ(parameters.misc.encryptionMode.value(), "aes-128-gcm");
    EXPECT_EQ(parameters.misc.encryptionMasterKey.value(), "secret");
  }
  EXPECT_EQ(helper.enableEncryption(false, config), 0);
  EXPECT_TRUE(parameters.misc.encryptionMasterKey.value().empty());
  EXPECT_EQ(parameters.misc.encryptionMode.value(), "aes-128-gcm") << "disabling keeps the mode";
  // SM4 only where the application chose it itself.
  EXPECT_EQ(helper.setString("rtc.encryption.mode", "sm4-128-ecb"), 0);
  EXPECT_EQ(helper.enableEncryption(true, config), 0);
  EXPECT_EQ(parameters.misc.encryptionMode.value(), "sm4-128-ecb");
  EXPECT_EQ(parameters.misc.encryptionMasterKey.value(), "secret");
  config.mode = 2;
  config.key = nullptr;
  EXPECT_EQ(helper.enableEncryption(false, config), -4);
  EXPECT_EQ(parameters.misc.encryptionMasterKey.value(), "secret") << "a refusal changes nothing";
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
