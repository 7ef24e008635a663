// The pacer's schedule through a stall of its thread: the blocks of the
// last 100 ms come late but come, only older ones are dropped, and the
// blocks stay on their 10 ms grid. Its thread's priority.

#include "media_engine2/webrtc/modules/audio_device/block_pacer.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/platform_thread.h"

namespace webrtc {
namespace {

using std::chrono::milliseconds;
using Clock = BlockSchedule::Clock;

struct StalledSecond {
  int64_t blocks = 0;  // blocks run in the second
  int64_t dropped = 0;
  int64_t offGrid = 0;  // due times not a whole number of blocks after the start
};

// Runs one second of blocks that take no time, except block `stalled_block`,
// which holds the thread for `stall`.
StalledSecond runSecond(int64_t stalled_block, milliseconds stall) {
  const Clock::time_point start{std::chrono::hours(1)};
  const Clock::time_point end = start + std::chrono::seconds(1);
  BlockSchedule schedule(start);
  StalledSecond second;
  Clock::time_point now = start;
  Clock::time_point due = start;
  while (true) {
    now = std::max(now, due);
    if (now >= end) break;
    if (second.blocks++ == stalled_block) now += stall;
    due = schedule.advance(now);
    if ((due - start) % BlockSchedule::kBlock != Clock::duration::zero()) ++second.offGrid;
  }
  second.dropped = schedule.dropped();
  return second;
}

TEST(BlockScheduleTest, AStallLosesOnlyTheBlocksBeyondTheCatchUpBound) {
  struct Case {
    int64_t stall_ms;
    int64_t blocks;  // of the 100 due in the second
  };
  // The stalled block itself ends `stall` after it was due, so the next one
  // is 10 ms less late than the stall.
  const Case cases[] = {
      {0, 100}, {50, 100}, {110, 100}, {130, 98}, {250, 86}, {400, 71},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stall " << c.stall_ms << " ms");
    const StalledSecond second = runSecond(30, milliseconds(c.stall_ms));
    EXPECT_EQ(second.blocks, c.blocks);
    EXPECT_EQ(second.blocks + second.dropped, 100);
    EXPECT_EQ(second.offGrid, 0);
  }
}

// After the catch-up the stream runs at its real-time rate again: the
// late blocks come at once, then one each 10 ms from where the stall began.
TEST(BlockScheduleTest, TheLateBlocksComeAtOnceThenOneEachBlock) {
  const Clock::time_point start{std::chrono::hours(1)};
  BlockSchedule schedule(start);
  const Clock::time_point stalled_until = start + milliseconds(300);
  // The first block held the thread for 300 ms.
  Clock::time_point due = schedule.advance(stalled_until);
  EXPECT_EQ(due, start + milliseconds(200));
  EXPECT_EQ(schedule.dropped(), 19);
  int at_once = 0;
  while (due <= stalled_until) {
    ++at_once;
    due = schedule.advance(stalled_until);
  }
  EXPECT_EQ(at_once, 11);  // due at 200, 210, ..., 300 ms
  EXPECT_EQ(due, start + milliseconds(310));
  for (int k = 0; k < 50; ++k) {
    const Clock::time_point next = schedule.advance(due);
    EXPECT_EQ(next - due, BlockSchedule::kBlock);
    due = next;
  }
  EXPECT_EQ(schedule.dropped(), 19);
}

// The blocks run at the real-time priority of a device's callback thread,
// so that a busy machine's other threads do not hold them back. Skipped
// where the process may not raise a thread's priority (the pacer then keeps
// its thread's own).
TEST(BlockPacerTest, ItsBlocksRunAtTheRealTimePriorityOfADeviceThread) {
  bool allowed = false;
  std::thread probe(
      [&allowed] { allowed = rtc::SetCurrentThreadPriority(rtc::kRealtimePriority); });
  probe.join();
  if (!allowed) GTEST_SKIP() << "this process may not raise a thread's priority";

  std::mutex mutex;
  std::condition_variable ran;
  bool seen = false;
  int policy = -1;
  int priority = -1;
  BlockPacer pacer([&] {
    int p = -1;
    sched_param param = {};
    pthread_getschedparam(pthread_self(), &p, &param);
    std::lock_guard<std::mutex> lock(mutex);
    policy = p;
    priority = param.sched_priority;
    seen = true;
    ran.notify_all();
  });
  pacer.start();
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(ran.wait_for(lock, std::chrono::seconds(10), [&seen] { return seen; }));
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(priority,
              rtc::FifoPriorityFor(rtc::kRealtimePriority, sched_get_priority_min(SCHED_FIFO),
                                   sched_get_priority_max(SCHED_FIFO)));
  }
  pacer.stopIf([] { return true; });
}

}  // namespace
}  // namespace webrtc
