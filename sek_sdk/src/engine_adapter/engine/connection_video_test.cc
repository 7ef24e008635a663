#include "sek_sdk/src/engine_adapter/engine/connection_video.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/peer_manager.h"
#include "sek_sdk/src/main/core/remote_peer.h"
#include "sek_sdk/src/main/core/rtc_connection_test_support.h"

namespace qovix {
namespace rtc {
namespace {

class ConnectionVideoStreamsTest : public testing_support::ConnectionFixture {
 protected:
  // A connected connection in a call that knows "bob" as uid 77, with its
  // video streams.
  std::shared_ptr<ConnectionVideoStreams> connectedStreams() {
    makeConnection();
    enterCall();
    onMajor([&] { connection_->getCallContext()->registerUserAccount(77, "bob"); });
    connection_->setConnectionState(3);
    StreamManagerConfig config;
    config.connection = connection_.get();
    config.observers = commons::ObserverManager<ILocalUserObserver>::create();
    return ConnectionVideoStreams::create(config);
  }
};

// The application's video info record names its user by id: a stale uid
// left in it does not redirect it, and its type reaches the relay as given.
TEST_F(ConnectionVideoStreamsTest, InfoRecordsReachTheUserTheirIdNames) {
  std::shared_ptr<ConnectionVideoStreams> streams = connectedStreams();
  VideoReportPacketRecord record;
  record.uid = 5;
  record.type = VideoReportPacketRecord::kPeerMediaControl;
  record.userId = "bob";
  record.payload = "ctl";
  ASSERT_EQ(streams->sendVideoInfoRecord(record), 0);
  ASSERT_TRUE(manager_.waitForCount(1));
  EXPECT_EQ(manager_.sent(), (std::vector<std::string>{"report 200 77 ctl"}));
  // The caller's record is left as it was.
  EXPECT_EQ(record.uid, 5u);
  // The application's media control packets have a sender on every
  // connection.
  EXPECT_NE(streams->getMediaControlPacketSender(), nullptr);
  streams.reset();
}

// The low-stream request reads a user's local-video flag from the
// connection's peer manager (nothing for a user it does not know); without
// the application's local user no request goes out.
TEST_F(ConnectionVideoStreamsTest, LowStreamRequestsReadThePeerManager) {
  std::shared_ptr<ConnectionVideoStreams> streams = connectedStreams();
  onMajor([&] {
    IConnectionLocalUser* user = connection_->getLocalUser();
    ASSERT_NE(user, nullptr);
    ASSERT_NE(user->peerManager(), nullptr);
    bool enabled = true;
    EXPECT_FALSE(streams->peerLocalVideoEnabled(77, &enabled));
    std::shared_ptr<RemotePeer> peer = user->peerManager()->getOrCreatePeerByUid(77);
    ASSERT_NE(peer, nullptr);
    for (bool on : {true, false}) {
      peer->setLocalVideoEnabled(on);
      enabled = !on;
      EXPECT_TRUE(streams->peerLocalVideoEnabled(77, &enabled));
      EXPECT_EQ(enabled, on);
    }
    EXPECT_EQ(streams->requestUserStream("bob"), -1);
  });
  streams.reset();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
