#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/alarm.h"
#include "qovix_universal_transport/zorvat/core/buffer_slice_list.h"
#include "qovix_universal_transport/zorvat/core/guarded_object.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace zorvat {
namespace {

RefBufferSlice SliceOf(const std::string& text) {
  return RefBufferSlice(RefBuffer::CreateCopy(text.data(), static_cast<uint32_t>(text.size())));
}

std::string Text(const BufferSliceList& list) {
  const std::vector<uint8_t> bytes = list.Flatten();
  return std::string(bytes.begin(), bytes.end());
}

TEST(BufferSliceListTest, FlattensFromTheLastSliceToTheFirst) {
  BufferSliceList list;
  list.Append(SliceOf("A"));
  list.Append(SliceOf("BB"));
  list.Append(SliceOf("CCC"));
  EXPECT_EQ(Text(list), "CCCBBA");
  EXPECT_EQ(list.total_length(), 6u);

  // Storage grows 4 -> 8 -> 16, keeping every slice.
  list.Append(SliceOf("D"));
  EXPECT_EQ(list.capacity(), 4u);
  list.Append(SliceOf("E"));
  EXPECT_EQ(list.capacity(), 8u);
  for (const char* s : {"F", "G", "H"}) list.Append(SliceOf(s));
  EXPECT_EQ(list.capacity(), 8u);
  list.Append(SliceOf("I"));
  EXPECT_EQ(list.capacity(), 16u);
  EXPECT_EQ(Text(list), "IHGFEDCCCBBA");

  // Copies share buffers, moves leave the source empty.
  BufferSliceList copy = list;
  EXPECT_EQ(copy.slice(0).buffer()->ref_count(), 2);
  BufferSliceList moved = std::move(list);
  EXPECT_EQ(list.count(), 0u);  // NOLINT(bugprone-use-after-move): the state after a move
  EXPECT_EQ(list.total_length(), 0u);
  EXPECT_EQ(Text(moved), Text(copy));
  BufferSliceList small(SliceOf("x"));
  small = std::move(moved);
  EXPECT_EQ(Text(small), "IHGFEDCCCBBA");

  list.Assign(SliceOf("new"));
  EXPECT_EQ(Text(list), "new");
  list.Assign(RefBufferSlice());
  EXPECT_EQ(list.count(), 0u);
}

TEST(BufferSliceListTest, ConstructorsAndSliceBounds) {
  BufferSliceList empty_copy("", 0);
  EXPECT_EQ(empty_copy.count(), 1u);
  EXPECT_EQ(empty_copy.total_length(), 0u);
  EXPECT_TRUE(empty_copy.Flatten().empty());
  EXPECT_EQ(BufferSliceList(static_cast<RefBuffer*>(nullptr)).count(), 0u);
  EXPECT_EQ(BufferSliceList(RefBufferSlice()).count(), 0u);
  EXPECT_EQ(Text(BufferSliceList("abc", 3)), "abc");

  RefBufferSlice slice = SliceOf(std::string(50, 'z'));
  slice.SetLength(100);
  EXPECT_EQ(slice.end(), 50u);
  RefBufferSlice four = SliceOf("four");
  four.RemovePrefix(10);
  EXPECT_TRUE(four.empty());

  // Two slices over one buffer: the buffer lives until the second goes.
  RefBuffer* shared = RefBuffer::CreateCopy("xy", 2);
  auto first = std::make_unique<RefBufferSlice>(shared);
  auto second = std::make_unique<RefBufferSlice>(shared);
  first.reset();
  EXPECT_EQ(shared->ref_count(), 1);
  second.reset();  // Frees it; AddressSanitizer reports a leak otherwise.
}

TEST(BufferSliceListTest, RefusesBuffersAboveFourMegabytes) {
  testing::LogCapture log;
  RefBuffer* big = RefBuffer::Create(kMaxRefBufferSliceLength + 1);
  ASSERT_NE(big, nullptr);
  BufferSliceList list(big);  // Released, not leaked.
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.total_length(), 0u);
  std::vector<uint8_t> bytes(kMaxRefBufferSliceLength + 1);
  EXPECT_EQ(BufferSliceList(bytes.data(), bytes.size()).count(), 0u);
  RefBuffer* exact = RefBuffer::Create(kMaxRefBufferSliceLength);
  EXPECT_EQ(BufferSliceList(exact).total_length(), kMaxRefBufferSliceLength);
  EXPECT_EQ(log.count("buffer slice list refuses"), 2);
}

class Tracked : public GuardedObject {
 public:
  explicit Tracked(int* destroyed) : destroyed_(destroyed) {}
  ~Tracked() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(GuardedObjectTest, DestructionWaitsForTheOutermostScope) {
  int destroyed = 0;
  DestroyOrDefer(new Tracked(&destroyed));
  EXPECT_EQ(destroyed, 1);

  auto* object = new Tracked(&destroyed);
  {
    CallbackScope outer(object);
    {
      CallbackScope inner(object);
      DestroyOrDefer(object);
      EXPECT_TRUE(object->delete_pending());
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(object->in_callback());
  }
  EXPECT_EQ(destroyed, 2);

  auto* kept = new Tracked(&destroyed);
  { CallbackScope scope(kept); }
  EXPECT_FALSE(kept->in_callback());
  EXPECT_EQ(destroyed, 2);
  DestroyOrDefer(kept);
  EXPECT_EQ(destroyed, 3);
}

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
