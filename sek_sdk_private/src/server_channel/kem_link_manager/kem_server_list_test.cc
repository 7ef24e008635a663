#include "sek_sdk_private/src/server_channel/kem_link_manager/kem_server_list.h"

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using commons::makeSocketAddress;
using commons::SocketAddress;

KemServerInfo info(const std::string& ip, uint16_t port, const std::string& ticket) {
  KemServerInfo server;
  server.ip = ip;
  server.port = port;
  server.ticket = ticket;
  return server;
}

class KemServerListTest : public ::testing::Test {
 protected:
  std::string select(bool ipv4_only = true) {
    SocketAddress address;
    std::string ticket;
    if (!list_.select(address, ticket, ipv4_only)) return "none";
    return commons::formatSocketAddress(address) + " " + ticket;
  }
  std::string inUse() {
    cJSON* array = cJSON_CreateArray();
    list_.getInuseAddresses(array);
    char* text = cJSON_PrintUnformatted(array);
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(array);
    return out;
  }

  qovix::testing::FakeClock clock_;
  KemServerList list_{clock_.source()};
};

TEST_F(KemServerListTest, NewServersComeFirstInTheGatewaysOrder) {
  list_.update({info("10.0.0.1", 1, "a"), info("10.0.0.2", 2, "b")});
  list_.update({info("10.0.0.3", 3, "c"), info("10.0.0.1", 1, "other")});
  EXPECT_EQ(list_.availableTexts(),
            (std::vector<std::string>{"10.0.0.3:3", "10.0.0.1:1", "10.0.0.2:2"}));
  EXPECT_EQ(select(), "10.0.0.3:3 c");
  EXPECT_EQ(select(), "10.0.0.1:1 a");  // the ticket is not replaced
  EXPECT_EQ(inUse(), "[\"10.0.0.3:3\",\"10.0.0.1:1\"]");
}

TEST_F(KemServerListTest, FailureKindsDisableOrKeepTheServer) {
  list_.update({info("10.0.0.1", 1, "a"), info("10.0.0.2", 2, "b")});
  ASSERT_EQ(select(), "10.0.0.1:1 a");
  list_.reportFailure(makeSocketAddress("10.0.0.1", 1), kKemFailedToJoin);
  EXPECT_EQ(select(), "10.0.0.2:2 b");
  clock_.advance(1);
  EXPECT_EQ(select(), "none");
  // Network down: the server is selected first again.
  list_.reportFailure(makeSocketAddress("10.0.0.2", 2), kKemNetworkDown);
  clock_.advance(1);
  EXPECT_EQ(select(), "10.0.0.2:2 b");
  // Named again by the gateway, the failed one is recycled with its ticket.
  list_.update({info("10.0.0.1", 1, "new")});
  EXPECT_EQ(select(), "10.0.0.1:1 a");
  // A report for a server not in use only logs.
  qovix::testing::LogCapture log;
  list_.reportFailure(makeSocketAddress("10.0.0.9", 9), kKemFailedToJoin);
  EXPECT_EQ(log.count("[kem] reportFailure: cannot find in inuse list: 10.******.9:9"), 1);
}

TEST_F(KemServerListTest, ASilentServerIsAskedAgainOnlyAfterTheOthers) {
  list_.update({info("10.0.0.1", 1, "a"), info("10.0.0.2", 2, "b"), info("10.0.0.3", 3, "c")});
  ASSERT_EQ(select(), "10.0.0.1:1 a");
  clock_.advance(4000);
  list_.reportFailure(makeSocketAddress("10.0.0.1", 1), kKemWentSilent);
  EXPECT_EQ(list_.availableTexts(),
            (std::vector<std::string>{"10.0.0.2:2", "10.0.0.3:3", "10.0.0.1:1"}));
  EXPECT_EQ(list_.failedCount(), 0u);
  EXPECT_EQ(select(), "10.0.0.2:2 b");
  list_.reportFailure(makeSocketAddress("10.0.0.2", 2), kKemFailedToJoin);
  EXPECT_EQ(select(), "10.0.0.3:3 c");
  list_.reportFailure(makeSocketAddress("10.0.0.3", 3), kKemFailedToJoin);
  // The others failed: the silent one is tried again rather than none.
  EXPECT_EQ(select(), "10.0.0.1:1 a");
}

TEST_F(KemServerListTest, Ipv4OnlySkipsIpv6AndOtherwiseConvertsToNat64) {
  qovix::testing::LogCapture log;
  list_.update({info("2001:db8::1", 5, "v6")});
  EXPECT_EQ(select(true), "none");
  EXPECT_EQ(log.count("[kem] No available kem can be selected. 1 in list"), 1);
  list_.update({info("192.0.2.7", 6, "v4")});
  EXPECT_EQ(select(false), "64:ff9b::c000:207:6 v4");
  EXPECT_EQ(select(false), "2001:db8::1:5 v6");
}

TEST_F(KemServerListTest, PriorityServersBlockTenSecondsAfterAFailure) {
  list_.update({info("10.0.0.1", 1, "a")});
  list_.addPriority({info("10.0.0.9", 9, "p")});
  const SocketAddress priority = makeSocketAddress("10.0.0.9", 9);
  EXPECT_EQ(inUse(), "[\"10.0.0.9:9\"]");  // even with no link on it
  EXPECT_EQ(select(), "10.0.0.9:9 p");
  EXPECT_TRUE(list_.isServerKept(priority));
  list_.reportFailure(priority, kKemFailedToJoin);
  EXPECT_FALSE(list_.isServerKept(priority));
  clock_.advance(9999);
  EXPECT_EQ(select(), "10.0.0.1:1 a");
  clock_.advance(1);
  EXPECT_EQ(select(), "10.0.0.9:9 p");
  EXPECT_TRUE(list_.isServerKept(priority));
}

TEST_F(KemServerListTest, JoinWindowsRestartAfterEachTimeOut) {
  list_.update({info("10.0.0.1", 1, "a")});
  list_.addPriority({info("10.0.0.9", 9, "p")});
  ASSERT_EQ(select(), "10.0.0.9:9 p");
  list_.reportFailure(makeSocketAddress("10.0.0.9", 9), kKemFailedToJoin);
  ASSERT_EQ(select(), "10.0.0.1:1 a");
  const int64_t selected = static_cast<int64_t>(clock_.now);
  for (const SocketAddress& address :
       {makeSocketAddress("10.0.0.1", 1), makeSocketAddress("10.0.0.9", 9)}) {
    SCOPED_TRACE(commons::formatSocketAddress(address));
    // Priority servers too: no time-out at every 500 ms check.
    EXPECT_FALSE(list_.isJoinOverdue(address, selected + 500, 1500, true));
    EXPECT_FALSE(list_.isJoinOverdue(address, selected + 1499, 1500, true));
    EXPECT_TRUE(list_.isJoinOverdue(address, selected + 1500, 1500, true));
    EXPECT_FALSE(list_.isJoinOverdue(address, selected + 2000, 1500, true));
    EXPECT_TRUE(list_.isJoinOverdue(address, selected + 3000, 1500, true));
  }
  EXPECT_FALSE(list_.isJoinOverdue(makeSocketAddress("10.0.0.5", 5), selected + 9000, 1500, true));
  list_.clear();
  EXPECT_EQ(select(), "none");
  EXPECT_EQ(inUse(), "[]");
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
