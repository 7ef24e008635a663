#include "qovix_universal_transport/zorvat/core/stream/flow_controller.h"

#include <gtest/gtest.h>

#include <limits>

#include "testing/runtime/log_capture.h"
#include "testing/transport/fake_stream_owner.h"
#include "testing/transport/manual_transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::FakeStreamOwner;
using testing::ManualTransportServices;

class FlowControllerTest : public ::testing::Test {
 protected:
  FlowController Make() {
    return FlowController(&owner_, &clock_, 9, false, kInitialStreamWindow, kInitialStreamWindow,
                          kInitialStreamWindow, kStreamWindowLimit, true);
  }
  FakeStreamOwner owner_;
  ManualTransportServices clock_;
};

TEST_F(FlowControllerTest, UpdatesAtHalfTheWindowAndDoublesWhenFast) {
  testing::LogCapture log;
  FlowController flow = Make();
  flow.AddBytesConsumed(8192);
  EXPECT_TRUE(owner_.window_updates.empty());  // 8192 available is not below 8192
  FlowController fresh = Make();
  fresh.AddBytesConsumed(8193);
  ASSERT_EQ(owner_.window_updates.size(), 1u);
  EXPECT_EQ(owner_.window_updates[0].id, 9);
  EXPECT_EQ(owner_.window_updates[0].offset, 8193u + 32768);
  EXPECT_EQ(fresh.receive_window_size(), 32768u);
  EXPECT_EQ(log.count("Created flow controller for stream 9, initial RWND offset: 16384"), 2);
  EXPECT_EQ(log.count(", max RWND: 16777216, SWND offset: 16384"), 2);
}

TEST_F(FlowControllerTest, AutoTuningFollowsTwoRoundTrips) {
  struct Case {
    int64_t rtt_ms;
    uint32_t first_size;
    uint32_t second_size;
  } cases[] = {{60, 32768, 65536}, {40, 32768, 32768}, {0, 16384, 16384}};
  for (const Case& c : cases) {
    owner_.rtt = TimeDelta::FromMilliseconds(c.rtt_ms);
    clock_.now_ms = 1000;
    FlowController flow = Make();
    flow.AddBytesConsumed(8193);
    EXPECT_EQ(flow.receive_window_size(), c.first_size) << c.rtt_ms;
    clock_.now_ms += 100;
    const uint64_t available = flow.receive_window_offset() - flow.bytes_consumed();
    flow.AddBytesConsumed(static_cast<uint32_t>(available - flow.receive_window_size() / 2 + 1));
    EXPECT_EQ(flow.receive_window_size(), c.second_size) << c.rtt_ms;
    EXPECT_EQ(owner_.window_updates.back().offset, flow.bytes_consumed() + c.second_size);
  }
}

TEST_F(FlowControllerTest, WindowStopsAtItsLimit) {
  testing::LogCapture log;
  owner_.rtt = TimeDelta::FromMilliseconds(100);
  FlowController flow(&owner_, &clock_, 9, false, 0, 1 << 24, 1 << 24, 1 << 24, true);
  flow.AddBytesConsumed((1 << 23) + 1);
  clock_.now_ms += 10;
  flow.AddBytesConsumed((1 << 23) + 1);
  EXPECT_EQ(flow.receive_window_size(), 1u << 24);
  EXPECT_EQ(log.count("Max window at limit for stream 9"), 2);
}

TEST_F(FlowControllerTest, SendWindowIsSaturatingAndWhole) {
  FlowController flow = Make();
  EXPECT_FALSE(flow.UpdateSendWindowOffset(kInitialStreamWindow));
  flow.AddBytesSent(20000);
  EXPECT_EQ(flow.SendWindowSize(), 0u);  // never negative
  EXPECT_TRUE(flow.IsBlocked(1));
  EXPECT_FALSE(flow.IsBlocked(0));
  // A window whose low 32 bits are small must not look blocked.
  ASSERT_TRUE(flow.UpdateSendWindowOffset((uint64_t{1} << 32) + 20000));
  EXPECT_FALSE(flow.IsBlocked(4000000));
  ASSERT_TRUE(flow.UpdateSendWindowOffset(std::numeric_limits<uint64_t>::max()));
  flow.AddBytesSent(std::numeric_limits<uint32_t>::max());
  EXPECT_GT(flow.SendWindowSize(), uint64_t{1} << 62);
  // The receive side saturates too.
  FlowController huge(&owner_, &clock_, 9, false, 0, std::numeric_limits<uint64_t>::max() - 5,
                      16384, kStreamWindowLimit, false);
  huge.AddBytesConsumed(std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(huge.receive_window_offset(), std::numeric_limits<uint64_t>::max() - 5);
}

TEST_F(FlowControllerTest, EnsureWindowAtLeast) {
  FlowController flow = Make();
  flow.EnsureWindowAtLeast(kStreamWindowLimit);
  EXPECT_TRUE(owner_.window_updates.empty());
  flow.EnsureWindowAtLeast(kStreamWindowLimit + 1);
  EXPECT_EQ(flow.receive_window_size(), 32768u);
  ASSERT_EQ(owner_.window_updates.size(), 1u);
  EXPECT_EQ(owner_.window_updates[0].offset, 32768u);
}

TEST_F(FlowControllerTest, HighestReceivedOffsetOnlyGrows) {
  FlowController flow = Make();
  EXPECT_TRUE(flow.UpdateHighestReceivedOffset(100));
  EXPECT_FALSE(flow.UpdateHighestReceivedOffset(100));
  EXPECT_FALSE(flow.UpdateHighestReceivedOffset(50));
  EXPECT_EQ(flow.highest_received_offset(), 100u);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
