#include "media_engine2/webrtc/system_wrappers/source/event_wrapper.h"

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(EventWrapperTest, SignalledOrTimedOut) {
  std::unique_ptr<EventWrapper> event = EventWrapper::Create();
  EXPECT_EQ(event->Wait(0), kEventTimeout);
  EXPECT_TRUE(event->Set());
  EXPECT_EQ(event->Wait(kEventInfinite), kEventSignaled);
  EXPECT_EQ(event->Wait(1), kEventTimeout);
}

}  // namespace
}  // namespace webrtc
