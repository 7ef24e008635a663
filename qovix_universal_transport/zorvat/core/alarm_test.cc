#include "qovix_universal_transport/zorvat/core/alarm.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "testing/runtime/wait.h"
#include "testing/transport_services/event_transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

// Records the calls the base class makes.
class RecordingAlarm : public Alarm {
 public:
  explicit RecordingAlarm(std::function<void()> callback) : Alarm(std::move(callback)) {}
  std::string calls;

 protected:
  void SetImpl() override { calls += "set(" + std::to_string(deadline().ToMilliseconds()) + ")"; }
  void CancelImpl() override { calls += "cancel"; }
};

TimeDelta Ms(int64_t ms) { return TimeDelta::FromMilliseconds(ms); }

TEST(AlarmTest, SetUpdateCancelAndFireFollowTheDeadline) {
  int fired = 0;
  RecordingAlarm alarm([&] { ++fired; });
  alarm.Cancel();  // Fresh: nothing.
  EXPECT_EQ(alarm.calls, "");
  EXPECT_FALSE(alarm.IsSet());
  alarm.Set(Ms(0));  // Still armed: Set looks at nothing.
  EXPECT_EQ(alarm.calls, "set(0)");
  EXPECT_FALSE(alarm.IsSet());

  alarm.calls.clear();
  alarm.Update(Ms(3), Ms(5));  // Not set: armed whatever the distance.
  EXPECT_EQ(alarm.calls, "set(3)");
  alarm.calls.clear();
  alarm.Update(Ms(100), Ms(5));
  alarm.Update(Ms(103), Ms(5));  // Within the granularity: no change.
  EXPECT_EQ(alarm.calls, "cancelset(100)");
  alarm.calls.clear();
  alarm.Update(Ms(105), Ms(5));  // Moved through UpdateImpl: cancel, then set.
  EXPECT_EQ(alarm.calls, "cancelset(105)");
  EXPECT_EQ(alarm.deadline(), Ms(105));

  alarm.Fire();
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(alarm.deadline().IsInfinite());
  alarm.Fire();  // Not set any more.
  EXPECT_EQ(fired, 1);

  alarm.Set(Ms(200));
  alarm.calls.clear();
  alarm.Update(Ms(0), Ms(1));
  EXPECT_EQ(alarm.calls, "cancel");
  EXPECT_FALSE(alarm.IsSet());
  // Far apart deadlines measure their distance without overflow.
  alarm.Set(Ms(1));
  alarm.calls.clear();
  alarm.Update(Ms(std::numeric_limits<int64_t>::max() - 1),
               Ms(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(alarm.calls, "");
}

// The alarms the transport services make run on the transport thread once
// the services' clock reaches their deadline; a cancelled one stays quiet.
TEST(AlarmTest, ServicesAlarmsFireOnTheTransportThread) {
  testing::EventTransportServices services;
  services.advance(1000);
  testing::Notifier notifier;
  std::atomic<int> fired{0};
  std::atomic<bool> on_loop{false};
  std::unique_ptr<Alarm> alarm = services.CreateAlarm([&] {
    on_loop = services.onLoopThread();
    notifier.update([&] { ++fired; });
  });
  std::unique_ptr<Alarm> cancelled =
      services.CreateAlarm([&] { notifier.update([&] { ++fired; }); });
  ASSERT_FALSE(alarm->IsSet());
  cancelled->Set(Ms(1001));
  cancelled->Cancel();
  alarm->Set(Ms(1005));
  ASSERT_TRUE(notifier.waitUntil([&] { return fired == 1; }));
  EXPECT_TRUE(on_loop);
  EXPECT_FALSE(alarm->IsSet());
  // Re-armed at a deadline already past: fires at once.
  alarm->Set(Ms(999));
  ASSERT_TRUE(notifier.waitUntil([&] { return fired == 2; }));
  alarm.reset();
  cancelled.reset();
  EXPECT_EQ(fired, 2);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
