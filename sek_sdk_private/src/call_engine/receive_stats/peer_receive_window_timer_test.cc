// The receive window's own 25 ms timer on a real worker and the real clock.
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/receive_stats/peer_receive_window.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

// Tells the waiting test thread about every request.
class NotifyingCallManager : public testing::FakeCallManager {
 public:
  void requestRetransmission(uint32_t uid, uint32_t time_ms,
                             const std::vector<uint16_t>& sequences) override {
    notifier.update([&] { requested.insert(requested.end(), sequences.begin(), sequences.end()); });
    (void)uid;
    (void)time_ms;
  }
  testing::Notifier notifier;
  std::vector<uint16_t> requested;  // under notifier's lock
};

TEST(PeerReceiveWindowTimerTest, TheWorkersTimerRequestsTheMissingPacket) {
  testing::TestWorker worker("ReceiveWindowWorker");
  base::ParameterEngine engine;
  CallContext context(&engine, nullptr);
  NotifyingCallManager manager;
  std::unique_ptr<PeerReceiveWindow> window;
  worker.run([&] {
    context.getCallParameterHelper().setInt("rtc.channel_profile", 1);
    context.setCallManager(&manager);
    window = std::make_unique<PeerReceiveWindow>(context, 7, 128, worker.get());
    EXPECT_TRUE(window->timerRunning());
    EXPECT_EQ(window->onAudioPacket(1, 0, commons::tickMs()), 0);
    EXPECT_EQ(window->onAudioPacket(3, 0, commons::tickMs()), 0);
  });
  EXPECT_TRUE(manager.notifier.waitUntil([&] { return !manager.requested.empty(); }));
  {
    auto lock = manager.notifier.lock();
    EXPECT_EQ(manager.requested.front(), 2);
  }

  // A live profile stops the timer for good.
  worker.run([&] {
    context.getCallParameterHelper().setInt("rtc.channel_profile", 0);
    EXPECT_EQ(window->onAudioPacket(4, 0, commons::tickMs()), 0);
    EXPECT_FALSE(window->timerRunning());
    window.reset();
  });
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
