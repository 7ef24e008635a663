#include "sek_sdk/src/main/ap_client/ap_server_table.h"

#include "gtest/gtest.h"
#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/main/base_context/base_context_test_support.h"

namespace qovix {
namespace base {
namespace {

using commons::makeSocketAddress;
using commons::SocketAddress;

class ApServerTableTest : public ::testing::Test {
 protected:
  ApServerTableTest() : table_([this] { return now_; }) {}

  SocketAddress select(uint32_t class_key, uint32_t flags, uint32_t kind) {
    SocketAddress chosen;
    table_.selectServer(class_key, flags, kind, &chosen);
    return chosen;
  }

  uint64_t now_ = 1000;
  ApServerTable table_;
  const SocketAddress a_ = makeSocketAddress("192.0.2.1", 8000);
  const SocketAddress b_ = makeSocketAddress("192.0.2.2", 8000);
  const SocketAddress c_ = makeSocketAddress("192.0.2.3", 8000);
};

TEST_F(ApServerTableTest, NewAddressesComeFirstInPublishedOrder) {
  table_.addServers({c_}, 0);
  table_.addServers({a_, b_}, 0);
  table_.addServers({a_}, 1);  // already there under kind 0: unchanged
  EXPECT_EQ(table_.size(), 3u);
  EXPECT_EQ(table_.find(a_)->kind, 0u);
  EXPECT_EQ(select(0, kApKindStun, 0), a_);
  EXPECT_EQ(select(0, kApKindStun, 0), b_);
  EXPECT_EQ(select(0, kApKindStun, 0), c_);
  EXPECT_TRUE(select(0, kApKindStun, 1).isEmpty());

  // Classes: IPv4 0; mapped/NAT64 2; other IPv6 3. Key 1 counts 2 and 3.
  table_.addServers(
      {makeSocketAddress("64:ff9b::c000:201", 1), makeSocketAddress("2001:db8::1", 1)}, 2);
  EXPECT_EQ(table_.countAvailable(kApKindStun, 1, ApServerTable::kAnyKind), 2);
  EXPECT_EQ(table_.countAvailable(kApKindStun, 2, 2), 1);
  EXPECT_TRUE(select(1, kApKindStun, 2).isEmpty());
  EXPECT_EQ(select(3, kApKindStun, 2), makeSocketAddress("2001:db8::1", 1));
  table_.dropKind(0);
  EXPECT_EQ(table_.size(), 2u);
  EXPECT_EQ(table_.countInFlight(0, 3, ApServerTable::kAnyKind), 1);
  table_.clearRequestTables();
  EXPECT_EQ(table_.size(), 0u);
}

TEST_F(ApServerTableTest, BackoffDoublesUntilTheServerHasAnswered) {
  LogLines lines;
  table_.addServers({a_}, 0);
  const uint32_t expected[] = {4000, 8000, 16000, 30000, 30000};
  for (uint32_t backoff : expected) {
    ASSERT_EQ(select(0, kApKindCds, 0), a_);
    table_.reportFailed(a_, kApKindCds, 6);
    EXPECT_EQ(table_.find(a_)->backoffMs, backoff);
    // Disabled up to and including its time, selectable strictly after.
    now_ += backoff;
    EXPECT_TRUE(select(0, kApKindCds, 0).isEmpty());
    EXPECT_EQ(table_.countAvailable(kApKindCds, 0, 0), 1);
    now_ += 1;
  }
  EXPECT_EQ(lines.count("[ap] No available AP can be selected. 1 in list", commons::kLogError), 5);
  ASSERT_EQ(select(0, kApKindCds, 0), a_);
  table_.reportAnswered(a_, kApKindCds);
  EXPECT_EQ(table_.find(a_)->backoffMs, 0u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(select(0, kApKindCds, 0), a_);
    table_.reportFailed(a_, kApKindCds, 6);
    EXPECT_EQ(table_.find(a_)->backoffMs, 4000u);
    now_ += 4001;
  }
}

TEST_F(ApServerTableTest, AnswersReorderAndPartialFailuresKeepTheServerBusy) {
  table_.addServers({a_, b_}, 0);
  ASSERT_EQ(select(0, kApKindStun, 0), a_);
  ASSERT_EQ(select(0, kApKindStun, 0), b_);
  table_.reportAnswered(b_, kApKindStun);
  table_.reportAnswered(a_, kApKindStun);
  EXPECT_EQ(select(0, kApKindStun, 0), a_);  // last answer first
  table_.reportAnswered(a_, kApKindStun);

  // A busy server takes other bits (replaced, not merged).
  table_.addServers({c_}, 1);
  ASSERT_EQ(select(0, kApKindCds, 1), c_);
  EXPECT_EQ(select(0, kApKindTds, 1), c_);
  EXPECT_EQ(table_.find(c_)->pending, kApKindTds);
  EXPECT_EQ(table_.countInFlight(kApKindTds, 0, 1), 1);

  // Partial failure: bits left, still in flight, not disabled.
  LogLines lines;
  const SocketAddress d = makeSocketAddress("192.0.2.4", 8443);
  table_.addServers({d}, 2);
  ASSERT_EQ(select(0, kApKindCds | kApKindTds, 2), d);
  table_.reportFailed(d, kApKindCds, 6);
  EXPECT_EQ(table_.find(d)->pending, kApKindTds);
  EXPECT_EQ(table_.find(d)->backoffMs, 0u);
  EXPECT_EQ(table_.inFlight().size(), 2u);
  EXPECT_EQ(lines.count("is reported CDS failure: 6"), 1);
  // Reports for servers not in flight change nothing.
  table_.reportFailed(a_, kApKindStun, 6);
  EXPECT_EQ(table_.find(a_)->backoffMs, 0u);
}

TEST_F(ApServerTableTest, SilentServersTimeOutAfterExactly2000Ms) {
  table_.addServers({a_, b_}, 0);
  ASSERT_EQ(select(0, kApKindStun, 0), a_);
  now_ += 1;
  ASSERT_EQ(select(0, kApKindStun, 0), b_);
  now_ += 1999;
  std::vector<SocketAddress> late;
  EXPECT_EQ(table_.takeTimedOut(ApServerTable::kAnswerTimeoutMs, &late), 1);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0], a_);
  EXPECT_EQ(table_.find(a_)->backoffMs, 4000u);
  EXPECT_EQ(table_.find(a_)->pending, 0u);
  EXPECT_EQ(table_.inFlight().size(), 1u);  // b is 1999 ms in flight
  EXPECT_EQ(table_.available().back()->address, a_);
}

}  // namespace
}  // namespace base
}  // namespace qovix
