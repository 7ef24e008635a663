#include "sek_sdk/src/main/base_context/user_account_client.h"

#include <string>
#include <vector>

#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/main/base_context/ap_test_support.h"
#include "testing/ap_server/ap_server.h"
#include "testing/runtime/log_lines.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace base {
namespace {

using testing::ApServer;

constexpr char kSid[] = "canary-sid-5d2e71";
constexpr char kApp[] = "canary-app-0b9c44";
constexpr char kAccount[] = "canary-account-e4a1f0";

struct Result {
  uint32_t uid;
  std::string account;
  std::string appId;
  int32_t error;
};

class UserAccountClientTest : public ApTest {
 protected:
  void SetUp() override {
    ApTest::SetUp();
    ASSERT_TRUE(server_.start());
    makeContext(false);
    config_.staticAddresses = {"127.0.0.1"};
    config_.staticPort = server_.port();
  }
  void TearDown() override {
    client_.reset();
    ApTest::TearDown();
  }
  void makeClient() {
    client_ = std::make_unique<UserAccountClient>(
        context_.get(),
        [this](const std::string& sid, const rtc::ApEvent& event) {
          notifier_.update([&] { responses_.emplace_back(sid, event.uid); });
        },
        [this](uint32_t uid, const std::string& account, const std::string& app, int32_t error) {
          notifier_.update([&] { results_.push_back({uid, account, app, error}); });
        },
        &config_);
  }
  bool waitResults(size_t n) {
    return notifier_.waitUntil([&] { return results_.size() >= n; });
  }
  std::vector<Result> results() {
    auto lock = notifier_.lock();
    return results_;
  }
  // An answer record as the access-point client emits it.
  static rtc::ApEvent answer(uint32_t code, uint32_t uid, const std::string& account,
                             const std::string& app, uint16_t flag = kApKindUserAccount) {
    rtc::ApEvent event;
    event.kindBits = flag;
    event.serverCode = code;
    event.uid = uid;
    event.userAccount = account;
    event.detail4OrAppId = app;
    return event;
  }
  void deliver(const rtc::ApEvent& event) {
    testing::runOnMajorWorker([&] { client_->onApResponseReceived(event); });
  }
  bool pending(const std::string& account) {
    bool found = false;
    testing::runOnMajorWorker(
        [&] { found = client_->apClient()->findUserAccountRequest(account, kApp) != nullptr; });
    return found;
  }

  ApServer server_;
  ApConfig config_;
  std::unique_ptr<UserAccountClient> client_;
  testing::Notifier notifier_;
  std::vector<Result> results_;
  std::vector<std::pair<std::string, uint32_t>> responses_;
};

TEST_F(UserAccountClientTest, RegistersThroughTheAccessPointAndAnswersRepeatsAtOnce) {
  testing::LogLines lines;
  server_.setUid(4321);
  makeClient();
  client_->registerUserAccount(kSid, kApp, kAccount);
  ASSERT_TRUE(waitResults(1));
  Result first = results()[0];
  EXPECT_EQ(first.uid, 4321u);
  EXPECT_EQ(first.account, kAccount);
  EXPECT_EQ(first.appId, kApp);
  EXPECT_EQ(first.error, 0);
  EXPECT_EQ(client_->getUidByAccount(kAccount), 4321u);
  EXPECT_FALSE(pending(kAccount));  // the request is done with
  // The access-point answer follows the result, in the same task.
  ASSERT_TRUE(notifier_.waitUntil([&] { return !responses_.empty(); }));
  {
    auto lock = notifier_.lock();
    EXPECT_EQ(responses_[0], std::make_pair(std::string(kSid), 4321u));
  }
  // Registered: answered at once from the table, nothing new requested
  // (requests sent before the answer may still be arriving, so the access
  // point's count proves nothing; the client's request list does).
  client_->registerUserAccount(kSid, kApp, kAccount);
  ASSERT_EQ(results().size(), 2u);
  EXPECT_EQ(results()[1].uid, 4321u);
  EXPECT_FALSE(pending(kAccount));
  // No secret reaches the log.
  EXPECT_GE(lines.count("[UAC]: account registered:<4321,"), 1);
  for (const char* secret : {kSid, kApp, kAccount}) {
    EXPECT_EQ(lines.all().find(secret), std::string::npos) << secret;
  }
}

TEST_F(UserAccountClientTest, AcceptedErrorCodeRegistersAndIsPassedOn) {
  ApServer::Script script;
  script.code = UserAccountClient::kAcceptedCode1;
  server_.setScript(kApUserAccountReqUri, script);
  server_.setUid(77);
  makeClient();
  client_->registerUserAccount(kSid, kApp, kAccount);
  ASSERT_TRUE(waitResults(1));
  EXPECT_EQ(results()[0].uid, 77u);
  EXPECT_EQ(results()[0].error, 9010001);
  EXPECT_EQ(client_->getUidByAccount(kAccount), 77u);
  // The access-point client kept it (an error code); we cancel it.
  EXPECT_FALSE(pending(kAccount));
}

TEST_F(UserAccountClientTest, InvalidArgumentsAreRefused) {
  testing::LogLines lines;
  ApServer::Script silent;
  silent.silent = true;
  server_.setScript(kApUserAccountReqUri, silent);
  makeClient();
  struct Case {
    std::string sid, app, account;
    bool accepted;
  };
  const Case cases[] = {
      {kSid, kApp, std::string(255, 'a'), true},
      {kSid, kApp, std::string(256, 'b'), false},
      {"", kApp, "c", false},
      {kSid, "", "d", false},
      {kSid, kApp, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account.size());
    const int refused = lines.count("invalid sid/appid/account found");
    client_->registerUserAccount(c.sid, c.app, c.account);
    EXPECT_EQ(lines.count("invalid sid/appid/account found"), refused + (c.accepted ? 0 : 1));
    if (!c.account.empty()) {
      EXPECT_EQ(pending(c.account), c.accepted);
    }
  }
}

TEST_F(UserAccountClientTest, PendingAccountIsNotRequestedTwiceAndHasNoUid) {
  testing::LogLines lines;
  ApServer::Script silent;
  silent.silent = true;
  server_.setScript(kApUserAccountReqUri, silent);
  makeClient();
  client_->registerUserAccount(kSid, kApp, kAccount);
  ASSERT_TRUE(pending(kAccount));
  client_->registerUserAccount(kSid, kApp, kAccount);
  EXPECT_EQ(lines.count("[UAC]: requesting already launched"), 1);
  EXPECT_EQ(client_->getUidByAccount(kAccount), 0u);
  EXPECT_EQ(lines.count("[UAC]: user id not ready"), 1);
  EXPECT_EQ(client_->getUidByAccount("unknown"), 0u);
  EXPECT_EQ(lines.count("[UAC]: user id not found"), 1);
  EXPECT_TRUE(results().empty());
}

TEST_F(UserAccountClientTest, AnswersThatDoNotMatchChangeNothing) {
  testing::LogLines lines;
  ApServer::Script silent;
  silent.silent = true;
  server_.setScript(kApUserAccountReqUri, silent);
  makeClient();
  client_->registerUserAccount(kSid, kApp, kAccount);
  struct Case {
    rtc::ApEvent event;
    const char* line;
  };
  const Case ignored[] = {
      {answer(0, 5, kAccount, kApp, kApKindWorkerManager), "incorrect AP response found"},
      {answer(500, 5, kAccount, kApp), "AP request failed with error code:500"},
      {answer(0, 5, "stranger", kApp), "user account not found in request list"},
      {answer(0, 5, kAccount, "other-app"), "app id not matched"},
  };
  for (const Case& c : ignored) {
    deliver(c.event);
    EXPECT_EQ(lines.count(c.line), 1) << c.line;
  }
  EXPECT_TRUE(results().empty());
  EXPECT_EQ(client_->getUidByAccount(kAccount), 0u);

  deliver(answer(UserAccountClient::kAcceptedCode2, 5, kAccount, kApp));
  ASSERT_EQ(results().size(), 1u);
  EXPECT_EQ(results()[0].error, 9010002);
  // A second uid keeps the first; the same uid again is silent.
  deliver(answer(0, 6, kAccount, kApp));
  deliver(answer(0, 5, kAccount, kApp));
  EXPECT_EQ(lines.count("different uid received"), 1);
  EXPECT_EQ(results().size(), 1u);
  EXPECT_EQ(client_->getUidByAccount(kAccount), 5u);
}

TEST_F(UserAccountClientTest, TableIsCappedByDroppingTheOldestReadyEntry) {
  ApServer::Script silent;
  silent.silent = true;
  server_.setScript(kApUserAccountReqUri, silent);
  makeClient();
  const size_t cap = UserAccountClient::kMaxEntries;
  testing::runOnMajorWorker([&] {
    for (size_t i = 0; i < cap; ++i) {
      const std::string account = "acct" + std::to_string(i);
      client_->registerUserAccount(kSid, kApp, account);
      client_->onApResponseReceived(answer(0, static_cast<uint32_t>(i + 1), account, kApp));
    }
  });
  EXPECT_EQ(client_->getUidByAccount("acct0"), 1u);
  client_->registerUserAccount(kSid, kApp, "newcomer");
  testing::runOnMajorWorker([&] { EXPECT_EQ(client_->entryCount(), cap); });
  EXPECT_EQ(client_->getUidByAccount("acct0"), 0u);  // the oldest went
  EXPECT_EQ(client_->getUidByAccount("acct1"), 2u);
  EXPECT_TRUE(pending("newcomer"));
}

}  // namespace
}  // namespace base
}  // namespace qovix
