#include "media_engine2/webrtc/rtc_base/race_checker.h"

#include <thread>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"

namespace rtc {
namespace {

TEST(ThreadOwnerGuardTest, NestingOnOneThreadIsFineASecondThreadIsARace) {
  ThreadOwnerGuard guard;
  {
    ThreadOwnerGuard::Scope outer(&guard);
    ThreadOwnerGuard::Scope inner(&guard);
    EXPECT_FALSE(outer.RaceDetected());
    EXPECT_FALSE(inner.RaceDetected());
  }
  Event inside(false, false);
  Event leave(false, false);
  std::thread owner([&] {
    ThreadOwnerGuard::Scope scope(&guard);
    inside.Set();
    leave.Wait(Event::kForever);
  });
  ASSERT_TRUE(inside.Wait(Event::kForever));
  {
    ThreadOwnerGuard::Scope intruder(&guard);
    EXPECT_TRUE(intruder.RaceDetected());
  }
  leave.Set();
  owner.join();
  ThreadOwnerGuard::Scope later(&guard);
  EXPECT_FALSE(later.RaceDetected());
}

}  // namespace
}  // namespace rtc
