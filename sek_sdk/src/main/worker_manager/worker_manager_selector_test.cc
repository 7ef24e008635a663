#include "sek_sdk/src/main/worker_manager/worker_manager_selector.h"

#include <string>

#include "gtest/gtest.h"

namespace qovix {
namespace worker_manager {
namespace {

using commons::makeSocketAddress;
using commons::SocketAddress;

class WorkerManagerSelectorTest : public ::testing::Test {
 protected:
  uint64_t now_ = 1000;
  WorkerManagerSelector selector_{[this] { return now_; }};
};

TEST_F(WorkerManagerSelectorTest, NewestCandidateFirstAndDuplicatesOnce) {
  const SocketAddress a = makeSocketAddress("10.0.0.1", 4000);
  const SocketAddress b = makeSocketAddress("10.0.0.2", 4000);
  const SocketAddress c = makeSocketAddress("10.0.0.3", 4000);
  for (const SocketAddress& address : {a, b, c, b}) selector_.addServer(kWorkerKeyTcp, address);
  EXPECT_EQ(selector_.knownCount(), 3u);
  EXPECT_EQ(selector_.countCandidates(kWorkerKeyTcp), 3u);
  EXPECT_EQ(selector_.countCandidates(kWorkerKeyUdp), 0u);
  SocketAddress out;
  ASSERT_TRUE(selector_.selectServer(&out, true, kWorkerKeyTcp));
  EXPECT_EQ(out, c);
  EXPECT_FALSE(selector_.selectServer(&out, true, kWorkerKeyUdp));
  ASSERT_TRUE(selector_.selectServer(&out, true, kWorkerKeyTcp));
  EXPECT_EQ(out, b);
  EXPECT_EQ(selector_.usedCount(), 2u);
  // A used server is still known: adding it again changes nothing.
  selector_.addServer(kWorkerKeyTcp, c);
  EXPECT_EQ(selector_.countCandidates(kWorkerKeyTcp), 1u);
}

TEST_F(WorkerManagerSelectorTest, FamilyMustMatchTheNetworkAndEmptyIsNeverTaken) {
  struct Case {
    const char* ip;
    bool ipv4Allowed;
    bool taken;
  };
  const Case cases[] = {
      {"10.0.0.1", true, true},     {"10.0.0.1", false, false}, {"2001:db8::1", false, true},
      {"2001:db8::1", true, false}, {"", true, false},          {"", false, false},
  };
  for (const Case& c : cases) {
    WorkerManagerSelector selector([this] { return now_; });
    selector.addServer(kWorkerKeyTcp, makeSocketAddress(c.ip, 1));
    SocketAddress out;
    EXPECT_EQ(selector.selectServer(&out, c.ipv4Allowed, kWorkerKeyTcp), c.taken)
        << c.ip << " " << c.ipv4Allowed;
  }
}

TEST_F(WorkerManagerSelectorTest, SilentServerExpiresAfterItsTimeOut) {
  const SocketAddress a = makeSocketAddress("10.0.0.1", 4000);
  selector_.addServer(kWorkerKeyTcp, a);
  SocketAddress out;
  ASSERT_TRUE(selector_.selectServer(&out, true, kWorkerKeyTcp));
  now_ += 4999;
  EXPECT_FALSE(selector_.expireServer(kWorkerKeyTcp, 5000, a));
  selector_.touchServer(kWorkerKeyTcp, a);  // heard from: the wait starts again
  now_ += 4999;
  EXPECT_FALSE(selector_.expireServer(kWorkerKeyTcp, 5000, a));
  now_ += 1;
  EXPECT_FALSE(selector_.expireServer(kWorkerKeyUdp, 5000, a));  // other key
  EXPECT_TRUE(selector_.expireServer(kWorkerKeyTcp, 5000, a));
  EXPECT_EQ(selector_.usedCount(), 0u);
  EXPECT_FALSE(selector_.expireServer(kWorkerKeyTcp, 5000, a));
}

TEST_F(WorkerManagerSelectorTest, KnownListIsCappedOldestFirst) {
  for (int i = 0; i < 70; ++i) {
    selector_.addServer(kWorkerKeyTcp, makeSocketAddress("10.0.1." + std::to_string(i), 4000));
  }
  EXPECT_EQ(selector_.knownCount(), WorkerManagerSelector::kMaxKnown);
  EXPECT_EQ(selector_.countCandidates(kWorkerKeyTcp), WorkerManagerSelector::kMaxKnown);
  // The forgotten oldest (10.0.1.0) counts as new again.
  selector_.addServer(kWorkerKeyTcp, makeSocketAddress("10.0.1.0", 4000));
  SocketAddress out;
  ASSERT_TRUE(selector_.selectServer(&out, true, kWorkerKeyTcp));
  EXPECT_EQ(out, makeSocketAddress("10.0.1.0", 4000));
  selector_.removeServer(out, kWorkerKeyTcp);
  EXPECT_EQ(selector_.usedCount(), 0u);
  selector_.clear();
  EXPECT_EQ(selector_.knownCount(), 0u);
  EXPECT_FALSE(selector_.selectServer(&out, true, kWorkerKeyTcp));
}

}  // namespace
}  // namespace worker_manager
}  // namespace qovix
