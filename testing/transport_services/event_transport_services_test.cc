#include "testing/transport_services/event_transport_services.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "gtest/gtest.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

// Services ended at once, before their loop thread may have reached its
// loop (a loaded machine starts threads late): every end returns. A stop
// that the loop's start cleared would leave the join waiting for ever.
TEST(EventTransportServicesTest, EndsAlsoBeforeItsLoopHasStarted) {
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> all_ended = ended->get_future();
  // Detached: a hung end must fail here, not hang the binary.
  std::thread([ended] {
    for (int round = 0; round < 200; ++round) {
      EventTransportServices services;
    }
    ended->set_value();
  }).detach();
  ASSERT_EQ(all_ended.wait_for(kWaitLimit), std::future_status::ready)
      << "the services' end waits for a loop that was never stopped";
}

}  // namespace
}  // namespace testing
}  // namespace qovix
