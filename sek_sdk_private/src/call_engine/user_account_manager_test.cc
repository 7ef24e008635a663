#include "sek_sdk_private/src/call_engine/user_account_manager.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

TEST(UserAccountValidityTest, Table) {
  testing::LogCapture log;
  struct Case {
    std::string account;
    bool numeric;
    bool valid;
  };
  std::vector<Case> cases = {
      {std::string(255, 'a'), false, true},
      {std::string(256, 'a'), false, false},
      {"", false, false},
      {"123", true, true},
      {"0123", true, false},
      {"12a", true, false},
      {"", true, false},
      {"4294967296", true, false},
      {"-1", true, false},
      {"4294967295", true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UserAccountManager::isValidUserAccount(c.account, c.numeric), c.valid)
        << c.account << " numeric " << c.numeric;
  const std::string& text = log.text();
  // Accounts are shown masked, as everywhere in the logs.
  EXPECT_NE(text.find("Invalid user account:4****6, too big"), std::string::npos);
  EXPECT_NE(text.find("Invalid user account:****\n"), std::string::npos);
  EXPECT_EQ(text.find("4294967296"), std::string::npos);
}

class AccountTest : public ::testing::Test {
 protected:
  AccountTest() : context_(&engine_, nullptr) {}
  UserAccountManager& accounts() { return context_.userAccountManager(); }

  base::ParameterEngine engine_;
  CallContext context_;
};

TEST_F(AccountTest, LookupsByMode) {
  accounts().setLocalUser(3, "ignored");
  EXPECT_EQ(accounts().getLocalUserAccount(), "3");
  EXPECT_EQ(accounts().getUidByUserAccount("77"), 77u);
  EXPECT_EQ(accounts().getUidByUserAccount(""), 3u);
  EXPECT_EQ(accounts().getUserAccountByUid(5), "5");
  EXPECT_EQ(accounts().getUserAccountByUid(0), "3");
  context_.setCompatibleMode(false);
  accounts().setLocalUser(3, "me");
  EXPECT_EQ(accounts().getUidByUserAccount("77"), 0u);
  EXPECT_EQ(accounts().getUserAccountByUid(5), "");
  EXPECT_EQ(accounts().getUserAccountByUid(0), "me");
}

TEST_F(AccountTest, ClaimsUpdatesAndNotifications) {
  context_.setCompatibleMode(false);
  std::vector<std::pair<uint32_t, std::string>> heard;
  accounts().startSync(nullptr, [&](uint32_t uid, const std::string& account) {
    heard.push_back({uid, account});
  });
  accounts().addOrUpdateUserAccount(7, "A");
  accounts().addOrUpdateUserAccount(7, "A");  // the same again: one notice
  accounts().addOrUpdateUserAccount(8, "A");  // A keeps looking up 7
  EXPECT_EQ(accounts().getUserAccountByUid(8), "A");
  EXPECT_EQ(accounts().getUidByUserAccount("A"), 7u);
  accounts().addOrUpdateUserAccount(7, "B");
  EXPECT_EQ(accounts().getUidByUserAccount("B"), 7u);
  EXPECT_EQ(accounts().getUidByUserAccount("A"), 0u);
  EXPECT_EQ(heard, (std::vector<std::pair<uint32_t, std::string>>{{7, "A"}, {8, "A"}, {7, "B"}}));
}

std::string syncPayload(const std::vector<std::pair<uint32_t, std::string>>& entries) {
  commons::Packer packer;
  packer.putUint16(static_cast<uint16_t>(entries.size()));
  for (const auto& [key, text] : entries) packer.putUint32(key).putString(text);
  EXPECT_EQ(packer.finish(), 0);
  return packer.packed();
}

DataStreamMessage streamMessage(uint32_t uid, int32_t stream, std::string payload) {
  DataStreamMessage message;
  message.uid = uid;
  message.streamWord = stream;
  message.payload = std::move(payload);
  return message;
}

TEST_F(AccountTest, SyncMessagesAnswerAndUnlockTheSender) {
  context_.setCompatibleMode(false);
  std::vector<DataStreamMessage> sent;
  accounts().startSync([&](const DataStreamMessage& m) { sent.push_back(m); }, nullptr);
  DataStreamMessage data = streamMessage(9, 1, "hello");
  EXPECT_EQ(accounts().onStreamMessage(data), 1);  // held back: 9 not synced
  DataStreamMessage ask = streamMessage(9, kAccountSyncStream, syncPayload({{1, "nine"}}));
  EXPECT_EQ(accounts().onStreamMessage(ask), 1);
  EXPECT_FALSE(accounts().isUserSynced(9));  // no local uid yet: ignored
  accounts().setLocalUser(3, "me");
  EXPECT_EQ(accounts().onStreamMessage(ask), 1);
  EXPECT_TRUE(accounts().isUserSynced(9));
  ASSERT_EQ(sent.size(), 1u);  // the key-2 answer
  std::map<uint32_t, std::string> entries;
  ASSERT_TRUE(readAccountSyncEntries(sent[0].payload, entries));
  EXPECT_EQ(entries, (std::map<uint32_t, std::string>{{2, "me"}}));
  EXPECT_EQ(sent[0].streamWord, kAccountSyncStream);
  EXPECT_EQ(accounts().onStreamMessage(data), 0);
  EXPECT_EQ(accounts().onStreamSync(ask), 1);

  // An entry running past the declared length drops the whole message.
  std::string truncated = syncPayload({{2, "ten"}, {2, "x"}});
  truncated[0] = static_cast<char>(truncated.size() - 2);
  EXPECT_EQ(accounts().onStreamMessage(streamMessage(10, kAccountSyncStream, truncated)), 1);
  EXPECT_FALSE(accounts().isUserSynced(10));
}

TEST_F(AccountTest, TimerTickWithoutSenderStops) {
  context_.setCompatibleMode(false);
  accounts().setLocalUser(3, "me");
  std::vector<DataStreamMessage> sent;
  accounts().startSync([&](const DataStreamMessage& m) { sent.push_back(m); }, nullptr);
  context_.joinSuccessSignal.emit(1);  // key 1 at once
  accounts().onSyncTimer();            // key 2 every tick
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].sequence, sent[0].sequence + 1);
  std::map<uint32_t, std::string> first;
  ASSERT_TRUE(readAccountSyncEntries(sent[0].payload, first));
  EXPECT_EQ(first.count(1), 1u);
  accounts().stopSync();
  context_.joinSuccessSignal.emit(1);
  EXPECT_EQ(sent.size(), 2u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
