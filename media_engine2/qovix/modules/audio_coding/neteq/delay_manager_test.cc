#include "media_engine2/qovix/modules/audio_coding/neteq/delay_manager.h"

#include <cstdint>
#include <memory>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/delay_peak_detector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/tick_timer.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

constexpr int kFs = 8000;
constexpr int kPacketMs = 20;
constexpr uint32_t kTsPerPacket = 160;
constexpr int32_t kQ30One = 1 << 30;

class DelayManagerTest : public ::testing::Test {
 protected:
  explicit DelayManagerTest(size_t max_packets = 50)
      : clock_(1000000),
        detector_(&tick_timer_),
        dm_(max_packets, &detector_, &tick_timer_, &clock_) {}

  // Advances both the tick timer and the wall clock by `ms`.
  void Advance(int ms) {
    tick_timer_.Increment(static_cast<uint64_t>(ms / tick_timer_.ms_per_tick()));
    clock_.AdvanceTimeMilliseconds(ms);
  }
  int Insert(uint16_t seq) { return dm_.Update(seq, seq * kTsPerPacket, kFs); }
  // The bin holding all the probability (after the first IAT the forgetting
  // factor is 0, so a single IAT owns the histogram).
  int OwningBin() const {
    for (size_t i = 0; i < dm_.iat_vector().size(); ++i) {
      if (dm_.iat_vector()[i] == kQ30One) return static_cast<int>(i);
    }
    return -1;
  }

  TickTimer tick_timer_;
  SimulatedClock clock_;
  DelayPeakDetector detector_;
  DelayManager dm_;
};

TEST_F(DelayManagerTest, ResetStateAndLimits) {
  EXPECT_EQ(1024, dm_.TargetLevel());
  EXPECT_EQ(4, dm_.base_target_level());
  int32_t sum = 0;
  for (int32_t bin : dm_.iat_vector()) sum += bin;
  EXPECT_EQ(8193 << 16, dm_.iat_vector()[0]);
  EXPECT_EQ(1 << 16, dm_.iat_vector()[13]);
  EXPECT_EQ(0, dm_.iat_vector()[14]);
  EXPECT_EQ(kQ30One, sum);

  int lower = 0;
  int higher = 0;
  ASSERT_EQ(0, dm_.SetPacketAudioLength(kPacketMs));
  dm_.BufferLimits(&lower, &higher);
  EXPECT_EQ(768, lower);
  EXPECT_EQ(1024, higher);
  dm_.BufferLimits(nullptr, &higher);  // logged, no crash
  EXPECT_EQ(-1, dm_.Update(1, 160, 0));
  EXPECT_EQ(-1, dm_.SetPacketAudioLength(0));
}

struct IatCase {
  const char* name;
  int seq_step;  // of the second packet, relative to the first
  int delay_ms;
  int expected_iat;
};

TEST_F(DelayManagerTest, InterArrivalTimeCompensatesGapsAndReordering) {
  const IatCase cases[] = {
      {"on time", 1, 20, 1},         {"one lost in between", 2, 40, 1},
      {"two lost, early", 3, 20, 0}, {"two older than the last", -2, 20, 4},
      {"duplicate", 0, 20, 2},       {"late", 1, 100, 5},
  };
  for (const IatCase& c : cases) {
    SCOPED_TRACE(c.name);
    TickTimer tick_timer;
    DelayPeakDetector detector(&tick_timer);
    DelayManager dm(50, &detector, &tick_timer, &clock_);
    ASSERT_EQ(0, dm.SetPacketAudioLength(kPacketMs));
    const uint16_t first = 100;
    ASSERT_EQ(0, dm.Update(first, first * kTsPerPacket, kFs));
    tick_timer.Increment(static_cast<uint64_t>(c.delay_ms / 10));
    const uint16_t second = static_cast<uint16_t>(first + c.seq_step);
    ASSERT_EQ(0, dm.Update(second, second * kTsPerPacket, kFs));
    int bin = -1;
    for (size_t i = 0; i < dm.iat_vector().size(); ++i) {
      if (dm.iat_vector()[i] == kQ30One) bin = static_cast<int>(i);
    }
    EXPECT_EQ(c.expected_iat, bin);
  }
}

TEST_F(DelayManagerTest, SteadyStreamConvergesToOnePacketAndDriftIsZero) {
  ASSERT_EQ(0, dm_.SetPacketAudioLength(kPacketMs));
  for (uint16_t seq = 0; seq < 300; ++seq) {
    ASSERT_EQ(0, Insert(seq));
    Advance(kPacketMs);
  }
  EXPECT_EQ(256, dm_.TargetLevel());
  EXPECT_EQ(1, dm_.base_target_level());
  EXPECT_NEAR(0.0, dm_.EstimatedClockDriftPpm(), 1000.0);
}

TEST_F(DelayManagerTest, WindowPullsAnInflatedTargetDownFast) {
  ASSERT_EQ(0, dm_.SetPacketAudioLength(kPacketMs));
  ASSERT_TRUE(dm_.SetMaximumDelay(0));
  uint16_t seq = 0;
  // Every packet 8 packet durations apart.
  for (int i = 0; i < 100; ++i, ++seq) {
    ASSERT_EQ(0, Insert(seq));
    Advance(8 * kPacketMs);
  }
  EXPECT_GE(dm_.base_target_level(), 8);
  EXPECT_GE(dm_.TargetLevel(), 8 * 256);
  // Then 150 on-time packets fill the 3 s window: the histogram, still at
  // 8, is thrown away and the target follows the window's mean.
  for (int i = 0; i < 150; ++i, ++seq) {
    ASSERT_EQ(0, Insert(seq));
    Advance(kPacketMs);
  }
  EXPECT_LE(dm_.TargetLevel(), 1024);
  EXPECT_LE(dm_.base_target_level(), 4);
  // The histogram was reset: most of its mass is back at small IATs.
  EXPECT_GT(dm_.iat_vector()[0] + dm_.iat_vector()[1], kQ30One / 2);
}

TEST_F(DelayManagerTest, TargetLimits) {
  struct LimitCase {
    const char* name;
    int max_delay_ms;
    int min_delay_ms;
    int late_ms;
    int expected_target;
  };
  const LimitCase cases[] = {
      {"maximum delay 60 ms", 60, 0, 400, 768},
      {"buffer of 50 packets", 0, 0, 3000, 9600},
      {"minimum delay 200 ms", 0, 200, 20, 2560},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TickTimer tick_timer;
    DelayPeakDetector detector(&tick_timer);
    DelayManager dm(50, &detector, &tick_timer, &clock_);
    ASSERT_EQ(0, dm.SetPacketAudioLength(kPacketMs));
    ASSERT_TRUE(dm.SetMaximumDelay(c.max_delay_ms));
    ASSERT_TRUE(dm.SetMinimumDelay(c.min_delay_ms));
    for (uint16_t seq = 0; seq < 40; ++seq) {
      ASSERT_EQ(0, dm.Update(seq, seq * kTsPerPacket, kFs));
      tick_timer.Increment(static_cast<uint64_t>(c.late_ms / 10));
    }
    EXPECT_EQ(c.expected_target, dm.TargetLevel());
  }
}

TEST_F(DelayManagerTest, StreamingModeKeepsRareLatePacketsInTheTarget) {
  TickTimer tick_timer;
  DelayPeakDetector detector(&tick_timer);
  DelayManager streaming(50, &detector, &tick_timer, &clock_);
  streaming.set_streaming_mode(true);
  ASSERT_EQ(0, dm_.SetPacketAudioLength(kPacketMs));
  ASSERT_EQ(0, streaming.SetPacketAudioLength(kPacketMs));
  for (uint16_t seq = 0; seq < 400; ++seq) {
    // One packet arrives 6 packets late (a single spike: no recurring peak).
    const int delay_ms = seq == 350 ? 6 * kPacketMs : kPacketMs;
    Advance(delay_ms);
    tick_timer.Increment(static_cast<uint64_t>(delay_ms / 10));
    ASSERT_EQ(0, Insert(seq));
    ASSERT_EQ(0, streaming.Update(seq, seq * kTsPerPacket, kFs));
  }
  EXPECT_EQ(256, dm_.TargetLevel());
  EXPECT_GE(streaming.TargetLevel(), 4 * 256);
}

TEST_F(DelayManagerTest, DelaySettings) {
  EXPECT_TRUE(dm_.SetMaximumDelay(0));
  EXPECT_TRUE(dm_.SetMinimumDelay(100));
  EXPECT_FALSE(dm_.SetMaximumDelay(50));  // below the minimum
  EXPECT_TRUE(dm_.SetMaximumDelay(300));
  EXPECT_FALSE(dm_.SetMinimumDelay(301));  // above the maximum
  ASSERT_EQ(0, dm_.SetPacketAudioLength(kPacketMs));
  EXPECT_FALSE(dm_.SetMaximumDelay(10));  // shorter than a packet
  EXPECT_TRUE(dm_.SetMaximumDelay(0));
  // 3/4 of 50 packets of 20 ms.
  EXPECT_TRUE(dm_.SetMinimumDelay(750));
  EXPECT_FALSE(dm_.SetMinimumDelay(751));
}

TEST_F(DelayManagerTest, CngOrDtmfMemory) {
  EXPECT_EQ(1, dm_.last_pack_cng_or_dtmf());
  dm_.LastDecodedWasCngOrDtmf(false);
  EXPECT_EQ(-1, dm_.last_pack_cng_or_dtmf());
  dm_.set_last_pack_cng_or_dtmf(0);
  dm_.LastDecodedWasCngOrDtmf(false);
  EXPECT_EQ(0, dm_.last_pack_cng_or_dtmf());
  dm_.LastDecodedWasCngOrDtmf(true);
  EXPECT_EQ(1, dm_.last_pack_cng_or_dtmf());
}

TEST_F(DelayManagerTest, ArrivalTableMeasuresBetweenConsecutiveNumbers) {
  dm_.set_arrival_table_mode(true);
  ASSERT_EQ(0, dm_.SetPacketAudioLength(kPacketMs));
  ASSERT_EQ(0, Insert(10));
  Advance(20);
  ASSERT_EQ(0, Insert(12));  // 11 never arrived
  EXPECT_EQ(0, OwningBin());
  clock_.AdvanceTimeMilliseconds(50);
  ASSERT_EQ(0, Insert(13));  // 12 arrived 50 ms before: 2.5 rounds to 3
  EXPECT_GT(dm_.iat_vector()[3], dm_.iat_vector()[1]);
  // The quantile is the target in this mode.
  EXPECT_EQ(dm_.TargetLevel(), dm_.high_quantile_level());
}

TEST_F(DelayManagerTest, ArrivalTableStaysBounded) {
  dm_.set_arrival_table_mode(true);
  ASSERT_EQ(0, dm_.SetPacketAudioLength(kPacketMs));
  // Every other number: no entry ever serves as a predecessor.
  for (uint32_t i = 0; i < 1000; ++i) {
    const uint16_t seq = static_cast<uint16_t>(65000 + 2 * i);  // wraps
    ASSERT_EQ(0, dm_.Update(seq, static_cast<uint32_t>(seq) * kTsPerPacket, kFs));
    ASSERT_LE(dm_.arrival_table_size(), dm_.arrival_table_limit());
    Advance(40);
  }
  EXPECT_GT(dm_.arrival_table_size(), 0u);
  dm_.Reset();
  EXPECT_EQ(0u, dm_.arrival_table_size());
}

TEST(DelayManagerScaling, HistogramKeepsItsMassWhenThePacketLengthChanges) {
  DelayManager::IatVector histogram(65, 0);
  histogram[1] = kQ30One / 2;
  histogram[2] = kQ30One / 2;
  const DelayManager::IatVector same = DelayManager::ScaleHistogram(histogram, 0, 20);
  EXPECT_EQ(histogram, same);
  // 20 ms to 40 ms: bins 1 and 2 (20, 40 ms) fold into bins 0 and 1.
  const DelayManager::IatVector scaled = DelayManager::ScaleHistogram(histogram, 20, 40);
  int64_t sum = 0;
  for (int32_t bin : scaled) sum += bin;
  EXPECT_EQ(kQ30One, sum);
  EXPECT_EQ(0, scaled[2]);
}

class DelayPeakDetectorTest : public ::testing::Test {
 protected:
  DelayPeakDetectorTest() : detector_(&tick_timer_) {}
  void AdvanceMs(uint64_t ms) { tick_timer_.Increment(ms / 10); }
  TickTimer tick_timer_;
  DelayPeakDetector detector_;
};

TEST_F(DelayPeakDetectorTest, ThresholdFromPacketLength) {
  detector_.SetPacketAudioLength(20);
  EXPECT_EQ(3, detector_.peak_detection_threshold());
  detector_.SetPacketAudioLength(40);
  EXPECT_EQ(1, detector_.peak_detection_threshold());
  EXPECT_EQ(-1, detector_.MaxPeakHeight());
  EXPECT_EQ(-1, detector_.SecondMaxPeakHeight());
  EXPECT_EQ(0u, detector_.MaxPeakPeriod());
}

TEST_F(DelayPeakDetectorTest, RecurringPeaksAreFoundAndExpire) {
  detector_.SetPacketAudioLength(20);
  EXPECT_FALSE(detector_.Update(6, 4));   // below 4 + 3 and 2 * 4
  EXPECT_FALSE(detector_.Update(10, 4));  // first peak: timing starts
  AdvanceMs(1000);
  EXPECT_FALSE(detector_.Update(10, 4));  // one period
  AdvanceMs(1500);
  EXPECT_TRUE(detector_.Update(12, 4));  // two periods within 10 s
  EXPECT_TRUE(detector_.peak_found());
  EXPECT_EQ(12, detector_.MaxPeakHeight());
  EXPECT_EQ(10, detector_.SecondMaxPeakHeight());
  EXPECT_EQ(1500u, detector_.MaxPeakPeriod());
  AdvanceMs(3000);
  EXPECT_TRUE(detector_.Update(1, 4));  // 3 s <= 2 * 1.5 s
  AdvanceMs(10);
  EXPECT_FALSE(detector_.Update(1, 4));  // too long since the last peak
  // More than 20 s between peaks starts over.
  AdvanceMs(20000);
  EXPECT_FALSE(detector_.Update(10, 4));
  EXPECT_EQ(0u, detector_.num_peaks());
}

TEST_F(DelayPeakDetectorTest, HistoryKeepsEightPeaks) {
  detector_.SetPacketAudioLength(20);
  detector_.Update(10, 4);
  for (int i = 0; i < 12; ++i) {
    AdvanceMs(100);
    detector_.Update(10 + i, 4);
  }
  EXPECT_EQ(8u, detector_.num_peaks());
  EXPECT_EQ(21, detector_.MaxPeakHeight());
  EXPECT_EQ(20, detector_.SecondMaxPeakHeight());
}

}  // namespace
}  // namespace webrtc
