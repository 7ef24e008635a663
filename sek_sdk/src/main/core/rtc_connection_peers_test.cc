#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/core/peer_manager.h"
#include "sek_sdk/src/main/core/remote_peer.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/major_worker.h"

namespace qovix {
namespace rtc {
namespace {

void onMajor(const std::function<void()>& f) { testing::runOnMajorWorker(f); }

// Records the subscription calls and carries them out as the local user does.
class SubscribingLocalUser : public IConnectionLocalUser {
 public:
  void setChannelProfile(int32_t) override {}
  void setVideoPlayoutDelayMaxMs(int32_t) override {}
  void setVideoPlayoutDelayMinMs(int32_t) override {}
  void setPrerendererSmooth(bool) override {}
  void resetForLeave() override {}
  LocalVideoTiming getLocalVideoTiming() override { return {}; }

  int subscribeAudio(user_id_t id) override {
    calls.push_back(std::string("subscribeAudio ") + id);
    return IConnectionLocalUser::subscribeAudio(id);
  }
  int unsubscribeAudio(user_id_t id) override {
    calls.push_back(std::string("unsubscribeAudio ") + id);
    return IConnectionLocalUser::unsubscribeAudio(id);
  }
  int subscribeAllAudio() override {
    calls.push_back("subscribeAllAudio");
    return IConnectionLocalUser::subscribeAllAudio();
  }
  int unsubscribeAllAudio() override {
    calls.push_back("unsubscribeAllAudio");
    return IConnectionLocalUser::unsubscribeAllAudio();
  }
  int subscribeVideo(user_id_t id, const VideoSubscriptionOptions& o) override {
    calls.push_back(std::string("subscribeVideo ") + id + " " + std::to_string(o.type) + " " +
                    std::to_string(o.encodedFrameOnly));
    return IConnectionLocalUser::subscribeVideo(id, o);
  }
  int unsubscribeVideo(user_id_t id, const VideoSubscriptionOptions& o) override {
    calls.push_back(std::string("unsubscribeVideo ") + id);
    return IConnectionLocalUser::unsubscribeVideo(id, o);
  }
  int subscribeAllVideo(const VideoSubscriptionOptions& o) override {
    calls.push_back("subscribeAllVideo " + std::to_string(o.type) + " " +
                    std::to_string(o.encodedFrameOnly));
    return IConnectionLocalUser::subscribeAllVideo(o);
  }
  int unsubscribeAllVideo(const VideoSubscriptionOptions& o) override {
    calls.push_back("unsubscribeAllVideo");
    return IConnectionLocalUser::unsubscribeAllVideo(o);
  }
  std::vector<std::string> calls;
};

class RtcConnectionPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    base::QovixServiceConfigEx config;
    base_context_ = std::make_unique<base::BaseContext>(nullptr, config, nullptr);
    setLocalUserMaker([this](const LocalUserConfig&) -> std::unique_ptr<IConnectionLocalUser> {
      if (!with_local_user_) return nullptr;
      auto user = std::make_unique<SubscribingLocalUser>();
      user_ = user.get();
      return user;
    });
  }
  void TearDown() override {
    connection_.reset();
    setLocalUserMaker(nullptr);
    base_context_.reset();
    commons::uninitUtilities();
  }

  RtcConnectionImpl& connect(bool initialise = true) {
    ConnectionServices services;
    services.tick = clock_.source();
    connection_ = std::make_unique<RtcConnectionImpl>(base_context_.get(), 7, 2, services);
    if (initialise) {
      RtcConnectionConfigurationEx config;
      EXPECT_EQ(connection_->initializeEx(service_config_, config), 0);
      onMajor([&] {
        call()->registerUserAccount(1001, "alice");
        call()->registerUserAccount(1002, "bob");
      });
    }
    return *connection_;
  }
  CallContext* call() { return connection_->getCallContext(); }
  std::shared_ptr<PeerManager> peers() {
    return std::dynamic_pointer_cast<PeerManager>(call()->getPeerManager());
  }
  // A packet from `uid`, so that its peer exists and is online.
  void audioFrom(uint32_t uid) {
    onMajor([&] {
      RemoteAudioPacket packet;
      packet.uid = uid;
      packet.seq = 1;
      peers()->onAudioPacket(packet);
    });
  }

  std::unique_ptr<base::BaseContext> base_context_;
  base::QovixServiceConfiguration service_config_;
  testing::FakeClock clock_;
  std::unique_ptr<RtcConnectionImpl> connection_;
  SubscribingLocalUser* user_ = nullptr;
  bool with_local_user_ = true;
};

TEST_F(RtcConnectionPeersTest, TheLocalUserMakesAndRegistersThePeerManager) {
  connect();
  ASSERT_NE(user_, nullptr);
  ASSERT_NE(peers(), nullptr);
  EXPECT_EQ(user_->peerManager(), peers());
  onMajor([&] {
    EXPECT_TRUE(peers()->autoSubscribeAudio());
    EXPECT_FALSE(peers()->timersRunning());
    call()->joinSuccessSignal.emit(1);
    EXPECT_TRUE(peers()->timersRunning());
    call()->joinSuccessSignal.emit(1);  // starts nothing new
    EXPECT_TRUE(peers()->timersRunning());
  });
}

TEST_F(RtcConnectionPeersTest, SettingsWriteTheirKeysOrCallTheLocalUser) {
  RtcConnectionImpl& c = connect();
  // Outside a call the role applies at once with its media defaults (a
  // broadcaster unmutes): it goes before the mutes.
  c.setUserRole(1);
  c.muteLocalAudio(true);
  c.muteLocalVideo(true);
  c.setRemoteDefaultVideoStreamType(1);
  c.setKem(nullptr, 1);
  onMajor([&] { EXPECT_TRUE(call()->parameters().network.kemList.value().empty()); });
  c.setKem("a", 8000);
  onMajor([&] {
    CallParameters& p = call()->parameters();
    EXPECT_TRUE(p.audio.muteMe.value());
    EXPECT_TRUE(p.video.muteMe.value());
    EXPECT_EQ(p.video.setRemoteDefaultVideoStreamType.value(), 1);
    EXPECT_EQ(p.network.kemList.value(), std::vector<std::string>{"a:8000"});
    EXPECT_EQ(p.misc.clientRole.value(), 1);
  });
  EXPECT_EQ(c.getUserRole(), 1);

  c.muteRemoteAudio("alice", true);
  c.muteRemoteAudio("alice", false);
  c.muteAllRemoteAudio(true);
  c.muteAllRemoteAudio(false);
  c.muteRemoteVideo("bob", true);
  c.muteRemoteVideo("bob", false);
  c.muteAllRemoteVideo(true);
  c.muteAllRemoteVideo(false);
  EXPECT_EQ(user_->calls,
            (std::vector<std::string>{"unsubscribeAudio alice", "subscribeAudio alice",
                                      "unsubscribeAllAudio", "subscribeAllAudio",
                                      "unsubscribeVideo bob", "subscribeVideo bob 0 0",
                                      "unsubscribeAllVideo", "subscribeAllVideo 0 0"}));
  onMajor([&] { EXPECT_FALSE(call()->parameters().audio.mutePeer.value().value); });
  EXPECT_NE(c.getParameterHelper(), nullptr);
}

TEST_F(RtcConnectionPeersTest, RemoteStreamTypeKeepsTheFrameOnlyChoice) {
  RtcConnectionImpl& c = connect();
  audioFrom(1001);
  onMajor([&] { EXPECT_EQ(peers()->setEncodedOnly("alice", true), 0); });
  c.setRemoteVideoStreamType("alice", 1);
  c.setRemoteVideoStreamType("carol", 1);  // no peer: the manager-wide choice
  ASSERT_EQ(user_->calls.size(), 2u);
  EXPECT_EQ(user_->calls[0], "subscribeVideo alice 1 1");
  EXPECT_EQ(user_->calls[1], "subscribeVideo carol 1 0");
}

TEST_F(RtcConnectionPeersTest, MutingAllVideoRestartsTheFirstVideoTimes) {
  RtcConnectionImpl& c = connect();
  onMajor([&] { c.noteJoinStarted(); });
  clock_.advance(100);
  onMajor([&] { c.noteRemoteVideoPacket(false); });
  EXPECT_EQ(c.getLastCallStats().joinToFirstVideoPacketMs, 100);
  c.muteAllRemoteVideo(true);
  EXPECT_EQ(c.getLastCallStats().joinToFirstVideoPacketMs, 0);
  EXPECT_EQ(c.getLastCallStats().joinToFirstCleanVideoPacketMs, 0);
  clock_.advance(400);
  c.muteAllRemoteVideo(false);
  clock_.advance(20);
  onMajor([&] { c.noteRemoteVideoPacket(false); });
  CallStatsRecord stats = c.getLastCallStats();
  EXPECT_EQ(stats.unmuteToFirstVideoPacketMs, 20);
  EXPECT_EQ(stats.joinToFirstVideoPacketMs, 520);
}

TEST_F(RtcConnectionPeersTest, SettingsFromTheMajorWorkerRunInline) {
  RtcConnectionImpl& c = connect();
  onMajor([&] {
    c.muteLocalAudio(true);
    c.muteRemoteAudio("alice", true);
    c.muteAllRemoteVideo(true);
    EXPECT_TRUE(call()->parameters().audio.muteMe.value());
  });
  EXPECT_EQ(user_->calls.size(), 2u);
}

TEST_F(RtcConnectionPeersTest, RoleIsKeptBeforeInitialisation) {
  RtcConnectionImpl& c = connect(false);
  c.setUserRole(1);
  EXPECT_EQ(c.getUserRole(), 2);
  // No call context: the setters do nothing and the queries say so.
  c.muteLocalAudio(true);
  c.muteAllRemoteVideo(true);
  EXPECT_EQ(c.getParameterHelper(), nullptr);
  rtc::UserInfo info;
  EXPECT_EQ(c.getUserInfoByUid(1001, &info), -7);
  EXPECT_EQ(c.getUserInfoByUserAccount("alice", &info), -7);
}

TEST_F(RtcConnectionPeersTest, QueryCodes) {
  with_local_user_ = false;
  RtcConnectionImpl& c = connect();
  UserListHolder users;
  qovix::UserInfo info;
  EXPECT_EQ(c.getRemoteUsers(users), -8);
  EXPECT_EQ(c.getUserInfo("alice", info), -8);
  c.setConnectionState(3);
  EXPECT_EQ(c.getUserInfo(nullptr, info), -2);
  EXPECT_EQ(c.getRemoteUsers(users), -113);  // no local user, no peer manager
  EXPECT_EQ(c.getUserInfo("alice", info), -113);
  EXPECT_EQ(info.userId.str(), "alice");

  rtc::UserInfo record;
  EXPECT_EQ(c.getUserInfoByUid(1001, nullptr), -2);
  // In uid-compatible mode (the default) every uid is its own account.
  EXPECT_EQ(c.getUserInfoByUid(4242, &record), 0);
  EXPECT_EQ(record.uid, 4242u);
  EXPECT_STREQ(record.userAccount, "4242");
  EXPECT_EQ(c.getUserInfoByUid(1002, &record), 0);
  EXPECT_EQ(record.uid, 1002u);
  EXPECT_STREQ(record.userAccount, "bob");
  EXPECT_EQ(c.getUserInfoByUserAccount(nullptr, &record), -2);
  EXPECT_EQ(c.getUserInfoByUserAccount("carol", &record), -1);
  EXPECT_EQ(c.getUserInfoByUserAccount("alice", &record), 0);
  EXPECT_EQ(record.uid, 1001u);
  EXPECT_STREQ(record.userAccount, "alice");

  const std::string longest(255, 'x');
  onMajor([&] {
    call()->registerUserAccount(3000, longest);
    call()->registerUserAccount(3001, longest + "y");
  });
  EXPECT_EQ(c.getUserInfoByUserAccount(longest.c_str(), &record), 0);
  EXPECT_EQ(record.uid, 3000u);
  EXPECT_EQ(std::string(record.userAccount), longest);
  EXPECT_EQ(c.getUserInfoByUserAccount((longest + "y").c_str(), &record), -2);
  // By uid the copy is cut, and still terminated.
  EXPECT_EQ(c.getUserInfoByUid(3001, &record), 0);
  EXPECT_EQ(std::strlen(record.userAccount), 255u);
}

TEST_F(RtcConnectionPeersTest, RemoteUsersAndUserInfo) {
  RtcConnectionImpl& c = connect();
  c.setConnectionState(3);
  UserListHolder users;
  EXPECT_EQ(c.getRemoteUsers(users), 0);
  EXPECT_EQ(users.get(), nullptr);  // nobody: the holder is unchanged

  audioFrom(1001);
  audioFrom(1002);
  onMajor([&] {
    peers()->applyPeerState(1001, 0x002);  // audio on, video off
    peers()->applyPeerState(1002, 0x001);  // audio off
  });
  EXPECT_EQ(c.getRemoteUsers(users), 0);
  ASSERT_NE(users.get(), nullptr);
  EXPECT_TRUE(users.owns());
  EXPECT_EQ(users->size(), 2u);
  std::map<std::string, std::pair<bool, bool>> seen;
  IUserListIterator* it = users->begin();
  for (const qovix::UserInfo* u = it->current(); u != nullptr;
       u = it->moveNext() ? it->current() : nullptr) {
    seen[u->userId.str()] = {u->hasAudio, u->hasVideo};
  }
  EXPECT_FALSE(it->moveNext());
  it->release();
  EXPECT_EQ(seen["alice"], std::make_pair(true, false));
  EXPECT_EQ(seen["bob"].first, false);
  EXPECT_EQ(c.getRemoteUsers(users), 0);  // a new list replaces the owned one
  EXPECT_EQ(users->size(), 2u);

  qovix::UserInfo info;
  EXPECT_EQ(c.getUserInfo("alice", info), 0);
  EXPECT_TRUE(info.hasAudio);
  EXPECT_FALSE(info.hasVideo);
  EXPECT_EQ(c.getUserInfo("carol", info), -121);
  EXPECT_EQ(info.userId.str(), "carol");
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
