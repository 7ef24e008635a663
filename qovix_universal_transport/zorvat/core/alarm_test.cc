#include "qovix_universal_transport/zorvat/core/alarm.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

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

// A WorkerAlarm on a real worker: fires once, in deadline order, may re-arm
// itself from its callback, and a cancelled or destroyed alarm never fires.
TEST(WorkerAlarmTest, FiresOnItsWorkerInDeadlineOrder) {
  testing::TestWorker worker;
  testing::Notifier notifier;
  std::vector<std::string> order;
  std::unique_ptr<WorkerAlarm> late, early, cancelled, rearming, destroyed;
  int rearm_count = 0;
  auto record = [&](const char* name) { notifier.update([&] { order.push_back(name); }); };
  worker.run([&] {
    commons::NetworkEngine* engine = worker.engine();
    const int64_t now = static_cast<int64_t>(commons::tickMs());
    late = std::make_unique<WorkerAlarm>(engine, [&] { record("late"); });
    early = std::make_unique<WorkerAlarm>(engine, [&] { record("early"); });
    cancelled = std::make_unique<WorkerAlarm>(engine, [&] { record("cancelled"); });
    destroyed = std::make_unique<WorkerAlarm>(engine, [&] { record("destroyed"); });
    rearming = std::make_unique<WorkerAlarm>(engine, [&] {
      record("rearming");
      EXPECT_FALSE(rearming->IsSet());
      if (++rearm_count < 3) rearming->Set(Ms(static_cast<int64_t>(commons::tickMs())));
    });
    late->Set(Ms(now + 60));
    early->Set(Ms(now + 20));
    cancelled->Set(Ms(now + 10));
    cancelled->Cancel();
    EXPECT_FALSE(cancelled->has_timer());
    destroyed->Set(Ms(now + 10));
    destroyed.reset();
    rearming->Set(Ms(now - 5));  // Past: fires at once.
  });
  auto count = [&](const std::string& name) {
    return std::count(order.begin(), order.end(), name);
  };
  ASSERT_TRUE(notifier.waitUntil([&] { return count("late") == 1 && count("rearming") == 3; }));
  worker.run([&] {
    EXPECT_FALSE(late->IsSet());
    EXPECT_FALSE(late->has_timer());
    late.reset();
    early.reset();
    cancelled.reset();
    rearming.reset();
  });
  // Timers fire in deadline order, so once "late" ran the two alarms due
  // before it would have run too had they still been armed.
  ASSERT_EQ(count("early"), 1);
  EXPECT_LT(std::find(order.begin(), order.end(), "early"),
            std::find(order.begin(), order.end(), "late"));
  EXPECT_EQ(count("cancelled"), 0);
  EXPECT_EQ(count("destroyed"), 0);
  EXPECT_EQ(order.size(), 5u);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
