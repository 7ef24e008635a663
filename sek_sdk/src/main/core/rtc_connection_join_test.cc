#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/rtc_connection_test_support.h"
#include "sek_sdk/src/main/core/sdk_exports.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using testing_support::ConnectionFixture;

class RtcConnectionJoinTest : public ConnectionFixture {
 protected:
  // Installs a join handler that keeps the join records.
  void recordJoins() {
    onMajor([&] {
      connection_->getCallContext()->setJoinHandler([this](const JoinParams& params) {
        joins_.push_back(params);
        return 0;
      });
    });
  }
  std::vector<JoinParams> joins_;
};

TEST_F(RtcConnectionJoinTest, ConnectChecksTheRequest) {
  struct Case {
    const char* name;
    const char* token;
    const char* channel;
    const char* user;
    bool stringUid;
    int expected;
  };
  const Case cases[] = {
      {"string uid", "tok", "room", "abc", true, 0},
      {"numeric 123", "tok", "room", "123", false, 0},
      {"largest uid", "tok", "room", "4294967295", false, 0},
      {"no user id", "tok", "room", "", false, 0},
      {"null token joins with app id", nullptr, "room", nullptr, false, 0},
      {"empty channel", "tok", "", "1", false, -102},
      {"channel null", "tok", "null", "1", false, -102},
      {"null channel", "tok", nullptr, "1", false, -102},
      {"letters in numeric mode", "tok", "room", "abc", false, -121},
      {"leading zero", "tok", "room", "0123", false, -121},
      {"above 32 bits", "tok", "room", "4294967296", false, -121},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_string_uid_ = c.stringUid;
    makeConnection();
    EXPECT_EQ(connection_->connect(c.token, c.channel, c.user), c.expected);
    flushMajor();
    EXPECT_EQ(connection_->getConnectionState(), c.expected == 0 ? 2 : 1);
  }
}

TEST_F(RtcConnectionJoinTest, ConnectRefusesWithoutServiceStateContextOrKey) {
  service_available_ = false;
  makeConnection();
  EXPECT_EQ(connection_->connect("tok", "room", "1"), -7);

  service_available_ = true;
  makeConnection();
  connection_->setConnectionState(3);
  const int wrong_state = connection_->connect("tok", "room", "1");
  EXPECT_EQ(wrong_state, -8);
  EXPECT_STREQ(getQovixSdkErrorDescription(-wrong_state), "invalid view");

  makeConnection(false);
  EXPECT_EQ(connection_->connect("tok", "room", "1"), -3);

  app_id_.clear();
  TearDown();
  SetUp();
  makeConnection();
  EXPECT_EQ(connection_->connect("", "room", "1"), -2);
  EXPECT_EQ(connection_->connect(nullptr, "room", "1"), -2);
  EXPECT_EQ(connection_->connect("tok", "room", "1"), 0);
}

TEST_F(RtcConnectionJoinTest, JoinTaskHandsTheRecordToTheCallContext) {
  use_string_uid_ = true;
  makeConnection();
  recordJoins();
  int result = -1;
  int32_t state_before_join = 0;
  // From a task of the major worker the join runs only after that task.
  onMajor([&] {
    result = connection_->connect(nullptr, "room", "alice");
    state_before_join = connection_->getConnectionState();
  });
  ASSERT_EQ(result, 0);
  EXPECT_EQ(state_before_join, 1);
  flushMajor();
  EXPECT_EQ(connection_->getConnectionState(), 2);
  ASSERT_EQ(joins_.size(), 1u);
  EXPECT_EQ(joins_[0].key, app_id_);
  EXPECT_EQ(joins_[0].channelName, "room");
  EXPECT_EQ(joins_[0].userAccount, "alice");
  EXPECT_EQ(joins_[0].info, "");
  EXPECT_EQ(joins_[0].uid, 0u);
  EXPECT_TRUE(joins_[0].useStringUid);
  EXPECT_EQ(connection_->channelId(), "room");
  EXPECT_EQ(connection_->localUserId(), "alice");
  EXPECT_EQ(local_user_->prepared, 1);
  EXPECT_EQ(network_refreshes_, 1);
  bool compatible = true;
  onMajor([&] { compatible = connection_->getCallContext()->compatibleMode(); });
  EXPECT_FALSE(compatible);
  ASSERT_TRUE(observer_.waitForCount(1));
  EXPECT_EQ(observer_.lines()[0], "onApiCallResult 0 rtc.api.join_channel ");
}

// A disconnect made while the connect's join is still queued withdraws it:
// from a task of the major worker the join is certain to be still queued.
// A second connect meanwhile is refused as not disconnected.
TEST_F(RtcConnectionJoinTest, DisconnectWithdrawsAQueuedJoin) {
  makeConnection();
  recordJoins();
  int connected = -1;
  int again = 0;
  int disconnected = -1;
  onMajor([&] {
    connected = connection_->connect("tok", "room", "1");
    again = connection_->connect("tok", "room", "1");
    disconnected = connection_->disconnect();
  });
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(again, -8);
  EXPECT_EQ(disconnected, 0);
  flushMajor();
  EXPECT_TRUE(joins_.empty());
  EXPECT_EQ(connection_->getConnectionState(), 1);

  // The connection joins as before afterwards.
  EXPECT_EQ(connection_->connect("tok", "room", "1"), 0);
  flushMajor();
  EXPECT_EQ(joins_.size(), 1u);
  EXPECT_EQ(connection_->getConnectionState(), 2);
}

TEST_F(RtcConnectionJoinTest, RefusedJoinIsReportedNotReturned) {
  makeConnection();
  // The call context refuses the join (as it does a second join in a call).
  onMajor([&] {
    connection_->getCallContext()->setJoinHandler([](const JoinParams&) { return -17; });
  });
  EXPECT_EQ(connection_->connect("token-123", "room", "5"), 0);
  ASSERT_TRUE(observer_.waitForCount(1));
  EXPECT_EQ(observer_.lines()[0], "onApiCallResult 17 rtc.api.join_channel ");
}

TEST_F(RtcConnectionJoinTest, DisconnectByState) {
  // Disconnected: nothing runs.
  makeConnection();
  EXPECT_EQ(connection_->disconnect(), 0);
  flushMajor();
  EXPECT_EQ(buffer_releases_, 0);
  EXPECT_TRUE(observer_.lines().empty());

  // Connecting and outside a call: the state drops at once; the leave
  // reports -18 and an error event.
  connection_->setConnectionState(2);
  EXPECT_EQ(connection_->disconnect(), 0);
  EXPECT_EQ(connection_->getConnectionState(), 1);
  EXPECT_EQ(buffer_releases_, 1);
  ASSERT_TRUE(observer_.waitForCount(2));
  EXPECT_EQ(observer_.linesStarting("onApiCallResult"),
            std::vector<std::string>{"onApiCallResult 18 rtc.api.leave_channel "});
  EXPECT_EQ(observer_.linesStarting("onError").size(), 1u);
  EXPECT_EQ(observer_.linesStarting("onError")[0].compare(0, 11, "onError 18 "), 0);

  // Connected in a call: the call manager leaves; the state is the call
  // engine's to move.
  makeConnection();
  enterCall();
  connection_->setConnectionState(3);
  EXPECT_EQ(connection_->disconnect(), 0);
  EXPECT_EQ(connection_->getConnectionState(), 3);
  EXPECT_EQ(manager_.sent(), std::vector<std::string>{"leave"});
  EXPECT_EQ(buffer_releases_, 2);
}

TEST_F(RtcConnectionJoinTest, RenewTokenReachesOnlyARunningCall) {
  makeConnection();
  EXPECT_EQ(connection_->renewToken(nullptr), -2);
  EXPECT_EQ(connection_->renewToken("outside"), 0);
  enterCall();
  EXPECT_EQ(connection_->renewToken(""), 0);
  EXPECT_EQ(connection_->renewToken("fresh-token"), 0);
  EXPECT_EQ(manager_.sent(), std::vector<std::string>{"renewToken fresh-token"});
}

TEST_F(RtcConnectionJoinTest, TracesNeverShowTokens) {
  testing::LogCapture capture(0xFFFF);
  makeConnection();
  connection_->connect("abcdefgh", "room", "1");
  connection_->connect("ab", "room", "1");
  connection_->connect("", "room", "1");
  connection_->connect(nullptr, "room", "1");
  connection_->renewToken("zyxwvuts");
  onMajor([&] { connection_->legacyEventProxy()->onTokenPrivilegeWillExpire("qrstuvwx"); });
  const std::string& api = capture.apiText();
  size_t masked = 0;
  for (size_t at = api.find("token:\"****\""); at != std::string::npos;
       at = api.find("token:\"****\"", at + 1)) {
    ++masked;
  }
  EXPECT_EQ(masked, 6u) << api;
  for (const char* secret : {"abcdefgh", "zyxwvuts", "qrstuvwx", "a****h", "app-id-0001"}) {
    EXPECT_EQ(api.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(capture.text().find("app-id-0001"), std::string::npos);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
