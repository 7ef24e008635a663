#include "qovix_universal_transport/zorvat/worker/worker_alarm.h"

#include <algorithm>
#include <cstdint>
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

TimeDelta Ms(int64_t ms) { return TimeDelta::FromMilliseconds(ms); }

// A WorkerAlarm on a real worker: fires once, in deadline order, may re-arm
// itself from its callback, a moved alarm fires once at its new deadline,
// and a cancelled or destroyed alarm never fires.
TEST(WorkerAlarmTest, FiresOnItsWorkerInDeadlineOrder) {
  testing::TestWorker worker;
  testing::Notifier notifier;
  std::vector<std::string> order;
  std::unique_ptr<WorkerAlarm> late, early, cancelled, rearming, destroyed, moved;
  int rearm_count = 0;
  auto record = [&](const char* name) { notifier.update([&] { order.push_back(name); }); };
  worker.run([&] {
    commons::NetworkEngine* engine = worker.engine();
    const int64_t now = static_cast<int64_t>(commons::tickMs());
    late = std::make_unique<WorkerAlarm>(engine, [&] { record("late"); });
    early = std::make_unique<WorkerAlarm>(engine, [&] { record("early"); });
    cancelled = std::make_unique<WorkerAlarm>(engine, [&] { record("cancelled"); });
    destroyed = std::make_unique<WorkerAlarm>(engine, [&] { record("destroyed"); });
    moved = std::make_unique<WorkerAlarm>(engine, [&] { record("moved"); });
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
    // First due before "early", then after "late".
    moved->Set(Ms(now + 5));
    moved->Update(Ms(now + 90), Ms(1));
    rearming->Set(Ms(now - 5));  // Past: fires at once.
  });
  auto count = [&](const std::string& name) {
    return std::count(order.begin(), order.end(), name);
  };
  ASSERT_TRUE(notifier.waitUntil(
      [&] { return count("late") == 1 && count("rearming") == 3 && count("moved") == 1; }));
  worker.run([&] {
    EXPECT_FALSE(late->IsSet());
    EXPECT_FALSE(late->has_timer());
    EXPECT_FALSE(moved->has_timer());
    late.reset();
    moved.reset();
    early.reset();
    cancelled.reset();
    rearming.reset();
  });
  // Timers fire in deadline order, so once "late" ran the two alarms due
  // before it would have run too had they still been armed.
  ASSERT_EQ(count("early"), 1);
  EXPECT_LT(std::find(order.begin(), order.end(), "early"),
            std::find(order.begin(), order.end(), "late"));
  EXPECT_LT(std::find(order.begin(), order.end(), "late"),
            std::find(order.begin(), order.end(), "moved"));
  EXPECT_EQ(count("cancelled"), 0);
  EXPECT_EQ(count("destroyed"), 0);
  EXPECT_EQ(order.size(), 6u);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
