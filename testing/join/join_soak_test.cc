// Joining and leaving over and over leaves nothing behind.

#include <string>
#include <vector>

#include "common/sanitizers/sanitizers.h"
#include "gtest/gtest.h"
#include "testing/join/join_fixture.h"
#include "testing/join/join_soak.h"
#include "testing/runtime/scoped_temp_dir.h"

#ifdef QOVIX_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace qovix {
namespace testing {
namespace {

// Ten cycles of two connections joining one channel and leaving. The first
// cycle makes what the process keeps (workers, the service's own first
// requests, which may still be under way after it); after the tenth the
// process holds no descriptor and no thread more than after the first, and
// once the service is released no memory is unreachable.
TEST(JoinSoakTest, TenJoinsAndLeavesLeaveNoDescriptorThreadOrLeak) {
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  ScopedTempDir folder("qovix_soak");
  {
    JoinService service(folder.path());
    ASSERT_EQ(service.result(), 0);
    std::string failure;
    ASSERT_TRUE(joinTwoAndLeave(servers, service, &failure)) << "cycle 1: " << failure;
    const std::vector<std::string> descriptors = openDescriptors();
    const std::vector<std::string> threads = threadNames();
    for (int cycle = 2; cycle <= 10; ++cycle) {
      ASSERT_TRUE(joinTwoAndLeave(servers, service, &failure))
          << "cycle " << cycle << ": " << failure;
    }
    const std::vector<std::string> descriptors_now = openDescriptors();
    const std::vector<std::string> threads_now = threadNames();
    EXPECT_LE(descriptors_now.size(), descriptors.size())
        << "opened since cycle 1: "
        << ::testing::PrintToString(added(descriptors, descriptors_now));
    EXPECT_LE(threads_now.size(), threads.size())
        << "started since cycle 1: " << ::testing::PrintToString(added(threads, threads_now));
    // Every request matched its table, and the last cycle's leaves came as
    // two identical copies each.
    EXPECT_EQ(servers.accessPoint().refusals(), 0) << servers.accessPoint().lastRefusal();
    EXPECT_EQ(servers.gateway().refusals(), 0) << servers.gateway().lastRefusal();
    EXPECT_EQ(servers.relay().refusals(), 0) << servers.relay().lastRefusal();
    EXPECT_GT(servers.relay().leaves(), 0);
    EXPECT_EQ(servers.relay().unpairedLeaves(), 0);
  }
#ifdef QOVIX_ADDRESS_SANITIZER
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leaks are listed above";
#endif
}

}  // namespace
}  // namespace testing
}  // namespace qovix
