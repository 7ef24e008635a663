#include "media_engine2/webrtc/video/nack_module.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

class NackModuleTest : public ::testing::Test, public NackSender, public KeyFrameRequestSender {
 protected:
  NackModuleTest() : clock_(1000000), nack_module_(&clock_, this, this) {}

  void SendNack(const std::vector<uint16_t>& sequence_numbers) override {
    batches_.push_back(sequence_numbers);
    sent_.insert(sent_.end(), sequence_numbers.begin(), sequence_numbers.end());
    if (on_send_) on_send_();
  }
  void RequestKeyFrame() override { ++keyframe_requests_; }

  // Runs the periodic work `times` times, `step_ms` apart.
  void RunProcess(int times, int64_t step_ms) {
    for (int i = 0; i < times; ++i) {
      clock_.AdvanceTimeMilliseconds(step_ms);
      nack_module_.Process();
    }
  }

  SimulatedClock clock_;
  NackModule nack_module_;
  std::vector<std::vector<uint16_t>> batches_;
  std::vector<uint16_t> sent_;
  int keyframe_requests_ = 0;
  std::function<void()> on_send_;
};

TEST_F(NackModuleTest, GapsAreNackedOnceAtArrivalWithWrapAroundAsOneGap) {
  struct Case {
    uint16_t first;
    uint16_t second;
    std::vector<uint16_t> nacked;
  };
  const Case cases[] = {
      {65534, 1, {65535, 0}},  // across the wrap: two missing, not 65000
      {10, 13, {11, 12}},
      {100, 101, {}},  // in order
  };
  for (const Case& c : cases) {
    SimulatedClock clock(1000000);
    NackModuleTest* self = this;
    sent_.clear();
    NackModule module(&clock, self, self);
    EXPECT_EQ(module.OnSequenceNumber(c.first, true), 0);
    EXPECT_EQ(module.OnSequenceNumber(c.second, false), 0);
    EXPECT_EQ(sent_, c.nacked) << c.first << " -> " << c.second;
    EXPECT_EQ(module.ListSizeForTest(), c.nacked.size());
  }
}

// After a reset the stream starts again at its next packet: what was
// missing is never asked for again, nor the gap up to the new packet.
TEST_F(NackModuleTest, AResetForgetsTheListAndTheGapToTheNextPacket) {
  nack_module_.OnSequenceNumber(1, true);
  nack_module_.OnSequenceNumber(5, false);
  ASSERT_EQ(sent_, (std::vector<uint16_t>{2, 3, 4}));
  nack_module_.Reset();
  EXPECT_EQ(nack_module_.ListSizeForTest(), 0u);
  sent_.clear();
  EXPECT_EQ(nack_module_.OnSequenceNumber(600, false), 0);
  EXPECT_EQ(nack_module_.OnSequenceNumber(3, false), 0);  // an old one, late
  RunProcess(20, 100);
  EXPECT_TRUE(sent_.empty());
  // Gaps after the new start are NACKed as usual.
  nack_module_.OnSequenceNumber(602, false);
  EXPECT_EQ(sent_, (std::vector<uint16_t>{601}));
  EXPECT_EQ(keyframe_requests_, 0);
}

TEST_F(NackModuleTest, DuplicateOfNewestChangesNothing) {
  nack_module_.OnSequenceNumber(1, true);
  nack_module_.OnSequenceNumber(4, false);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(nack_module_.OnSequenceNumber(4, false), 0);
  EXPECT_EQ(sent_.size(), 2u);
  EXPECT_EQ(nack_module_.ListSizeForTest(), 2u);
}

TEST_F(NackModuleTest, LatePacketReportsHowOftenItWasNacked) {
  nack_module_.OnSequenceNumber(1, true);
  nack_module_.OnSequenceNumber(3, false);  // first NACK for 2
  // Two more batches, each after one RTT (100 ms by default).
  RunProcess(1, 100);
  RunProcess(1, 100);
  EXPECT_EQ(std::count(sent_.begin(), sent_.end(), 2), 3);
  EXPECT_EQ(nack_module_.OnSequenceNumber(2, false), 3);
  EXPECT_EQ(nack_module_.ListSizeForTest(), 0u);
  // A packet that was never missing.
  EXPECT_EQ(nack_module_.OnSequenceNumber(0, false), 0);
}

// The tenth send gives the packet up: once its last resend is overdue (one
// resend delay, 100 ms before any was measured) its frame can never
// complete, so a key frame is asked for once, then nothing more is sent.
TEST_F(NackModuleTest, ResendsWaitForTheRttAndStopAfterTenSends) {
  nack_module_.SetRtt(200);
  nack_module_.OnSequenceNumber(1, true);
  nack_module_.OnSequenceNumber(3, false);
  ASSERT_EQ(sent_.size(), 1u);
  RunProcess(9, 20);  // 180 ms: still within the RTT
  EXPECT_EQ(sent_.size(), 1u);
  RunProcess(1, 20);
  EXPECT_EQ(sent_.size(), 2u);
  // Eight more RTTs reach the tenth send, which drops the entry.
  RunProcess(8 * 10 - 1, 20);
  EXPECT_EQ(sent_.size(), 9u);
  EXPECT_EQ(keyframe_requests_, 0);
  RunProcess(1, 20);
  EXPECT_EQ(sent_.size(), 10u);
  EXPECT_EQ(nack_module_.ListSizeForTest(), 0u);
  EXPECT_EQ(keyframe_requests_, 0);
  EXPECT_LT(nack_module_.TimeUntilNextProcess(), NackModule::kIdleWaitMs);
  RunProcess(4, 20);
  EXPECT_EQ(keyframe_requests_, 0);
  RunProcess(1, 20);
  EXPECT_EQ(keyframe_requests_, 1);
  RunProcess(50, 20);
  EXPECT_EQ(sent_.size(), 10u);
  EXPECT_EQ(keyframe_requests_, 1);
}

// A resend that comes after the packet was given up still completes its
// frame: no key frame is asked for. How long the module waits is the
// stream's own resend delay: on a path whose resends come 700 ms after
// their first NACK it waits about that long, not 100 ms.
TEST_F(NackModuleTest, AGivenUpPacketAsksForAKeyFrameOnlyWhenItsResendIsOverdue) {
  struct Case {
    const char* name;
    int64_t measured_resend_ms;        // 0: none measured
    int64_t arrives_after_give_up_ms;  // -1: never
    int64_t no_request_until_ms;
    int keyframe_requests;
  };
  const Case cases[] = {
      {"default delay, never comes", 0, -1, 80, 1},
      {"default delay, comes late", 0, 60, 0, 0},
      {"measured 700 ms, never comes", 700, -1, 560, 1},
      {"measured 700 ms, comes after 500 ms", 700, 500, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedClock clock(1000000);
    NackModuleTest* self = this;
    keyframe_requests_ = 0;
    NackModule module(&clock, self, self);
    auto run = [&](int64_t ms) {
      for (int64_t t = 0; t < ms; t += 20) {
        clock.AdvanceTimeMilliseconds(20);
        module.Process();
      }
    };
    uint16_t seq = 1;
    module.OnSequenceNumber(seq, true);
    // Earlier losses whose resends came measured_resend_ms after their first
    // NACK teach the module the path's resend delay.
    for (int i = 0; c.measured_resend_ms > 0 && i < 24; ++i) {
      module.OnSequenceNumber(static_cast<uint16_t>(seq + 2), false);
      run(c.measured_resend_ms);
      module.OnSequenceNumber(static_cast<uint16_t>(seq + 1), false);
      seq = static_cast<uint16_t>(seq + 2);
    }
    ASSERT_EQ(keyframe_requests_, 0);
    module.OnSequenceNumber(static_cast<uint16_t>(seq + 2), false);
    run(900);  // the tenth send, 900 ms after the first: given up
    ASSERT_EQ(module.ListSizeForTest(), 0u);
    if (c.arrives_after_give_up_ms >= 0) {
      run(c.arrives_after_give_up_ms);
      module.OnSequenceNumber(static_cast<uint16_t>(seq + 1), false);
    }
    run(c.no_request_until_ms);
    EXPECT_EQ(keyframe_requests_, 0);
    run(2000);
    EXPECT_EQ(keyframe_requests_, c.keyframe_requests);
  }
}

TEST_F(NackModuleTest, OverflowWithoutUsableKeyFrameClearsAndRequestsOneKeyFrame) {
  nack_module_.OnSequenceNumber(0, false);
  nack_module_.OnSequenceNumber(1002, false);  // 1001 missing
  EXPECT_EQ(keyframe_requests_, 1);
  EXPECT_EQ(nack_module_.ListSizeForTest(), 0u);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(NackModuleTest, OverflowDropsWhatPrecedesTheNewestKeyFrame) {
  nack_module_.OnSequenceNumber(0, false);
  nack_module_.OnSequenceNumber(600, false);   // 599 missing
  nack_module_.OnSequenceNumber(601, true);    // a key frame starts
  nack_module_.OnSequenceNumber(1100, false);  // 498 more: 1097 in all
  EXPECT_EQ(keyframe_requests_, 0);
  // Only the packets after the key frame are still wanted.
  EXPECT_EQ(nack_module_.ListSizeForTest(), 498u);
}

TEST_F(NackModuleTest, SenderMayCallBackIntoTheModule) {
  // A sender that reads the module from inside the send: with the lock held
  // this would deadlock.
  on_send_ = [this] { (void)nack_module_.ListSizeForTest(); };
  nack_module_.OnSequenceNumber(1, true);
  nack_module_.OnSequenceNumber(5, false);
  RunProcess(1, 100);
  EXPECT_EQ(batches_.size(), 2u);
}

TEST_F(NackModuleTest, ProcessKeepsTheTwentyMillisecondGrid) {
  // Something missing, not to be resent within the test.
  nack_module_.SetRtt(10000);
  nack_module_.OnSequenceNumber(1, true);
  nack_module_.OnSequenceNumber(3, false);
  EXPECT_EQ(nack_module_.TimeUntilNextProcess(), 0);
  nack_module_.Process();
  EXPECT_EQ(nack_module_.TimeUntilNextProcess(), 20);
  clock_.AdvanceTimeMilliseconds(27);  // 7 ms late
  nack_module_.Process();
  EXPECT_EQ(nack_module_.TimeUntilNextProcess(), 13);
}

// Records what the module asks of its thread.
class RecordingProcessThread : public ProcessThread {
 public:
  void Start() override {}
  void Stop() override {}
  void WakeModule(ProcessModule*) override {}
  void RescheduleModule(ProcessModule*) override { ++reschedules; }
  void QueueTask(std::unique_ptr<ProcessTask>) override {}
  void AddModule(ProcessModule* module, const rtc::SourceLocation&) override {
    module->ProcessThreadAttached(this);
  }
  void RemoveModule(ProcessModule* module) override { module->ProcessThreadAttached(nullptr); }
  int reschedules = 0;
};

// Without loss the run has nothing to do and is not asked for; the first
// gap has the thread ask again, and the runs come back on their grid.
TEST_F(NackModuleTest, RunsOnlyWhileSomethingIsMissing) {
  RecordingProcessThread thread;
  thread.AddModule(&nack_module_, RTC_FROM_HERE);
  EXPECT_EQ(nack_module_.TimeUntilNextProcess(), 0);  // lays the grid
  nack_module_.Process();
  for (uint16_t seq = 1; seq <= 20; ++seq) nack_module_.OnSequenceNumber(seq, seq == 1);
  EXPECT_EQ(nack_module_.TimeUntilNextProcess(), NackModule::kIdleWaitMs);
  EXPECT_EQ(thread.reschedules, 0);

  clock_.AdvanceTimeMilliseconds(1007);
  nack_module_.OnSequenceNumber(23, false);  // 21 and 22 missing
  EXPECT_EQ(thread.reschedules, 1);
  ASSERT_EQ(sent_.size(), 2u);
  // 1007 ms after a run due at 20: the grid's next point is 13 ms away.
  EXPECT_EQ(nack_module_.TimeUntilNextProcess(), 13);
  nack_module_.OnSequenceNumber(25, false);  // already awake: not asked again
  EXPECT_EQ(thread.reschedules, 1);

  // The late packets arrive: the list empties, and the runs stop being due.
  nack_module_.OnSequenceNumber(21, false);
  nack_module_.OnSequenceNumber(22, false);
  nack_module_.OnSequenceNumber(24, false);
  EXPECT_EQ(nack_module_.ListSizeForTest(), 0u);
  EXPECT_EQ(nack_module_.TimeUntilNextProcess(), NackModule::kIdleWaitMs);
  thread.RemoveModule(&nack_module_);
}

TEST_F(NackModuleTest, ForgetBeforeDropsOlderEntries) {
  nack_module_.OnSequenceNumber(1, true);
  nack_module_.OnSequenceNumber(10, false);  // 2..9 missing
  nack_module_.ForgetBefore(6);
  EXPECT_EQ(nack_module_.ListSizeForTest(), 4u);
}

}  // namespace
}  // namespace webrtc
