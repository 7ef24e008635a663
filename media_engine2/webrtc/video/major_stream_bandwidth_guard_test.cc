#include "media_engine2/webrtc/video/major_stream_bandwidth_guard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

// total / duration = kbps before the margin; 2000 / 2 gives a target of
// 1000 - 80 = 920 kbps.
BandwidthFeedbackRecord Record(uint16_t total, uint16_t duration, uint8_t state1 = 0,
                               uint8_t state2 = 0) {
  BandwidthFeedbackRecord record;
  record.count = 1;
  record.total = total;
  record.duration = duration;
  record.state1 = state1;
  record.state2 = state2;
  return record;
}

class MajorStreamBandwidthGuardTest : public ::testing::Test {
 protected:
  MajorStreamBandwidthGuardTest() : clock_(1000000000), guard_(&clock_) {}

  SimulatedClock clock_;
  MajorStreamBandwidthGuard guard_;
};

TEST_F(MajorStreamBandwidthGuardTest, NothingBeforeTheFirstAllocatorRate) {
  const MajorStreamBandwidthGuard::Result result = guard_.OnSourceFeedback(7, Record(2000, 2));
  EXPECT_EQ(result.bitrate_bps, 0u);
  EXPECT_EQ(result.fraction_lost, 0);
  EXPECT_EQ(result.rtt_ms, 0);
}

TEST_F(MajorStreamBandwidthGuardTest, HighestCountingTargetCapsTheAllocatorRate) {
  struct Case {
    const char* name;
    uint32_t allocator_bps;
    uint32_t expected_bps;
  };
  guard_.OnSourceFeedback(1, Record(2000, 2));         // 920 kbps
  guard_.OnSourceFeedback(2, Record(1000, 2));         // 460 kbps
  guard_.OnSourceFeedback(3, Record(60000, 2, 3, 3));  // never limits
  const Case cases[] = {
      {"capped by the highest counting source", 2000000, 920000},
      {"allocator below the cap", 700000, 700000},
      {"floor of 100 kbps", 50000, 100000},
      {"floor even at zero", 0, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(guard_.OnAllocatorBitrate(c.allocator_bps, 0, 55, 0).bitrate_bps, c.expected_bps);
  }
}

TEST_F(MajorStreamBandwidthGuardTest, SourcesThatNeverLimitAndSilentSourcesAreIgnored) {
  guard_.OnSourceFeedback(3, Record(400, 2, 3, 3));
  EXPECT_EQ(guard_.OnAllocatorBitrate(1500000, 0, 0, 0).bitrate_bps, 1500000u);

  guard_.OnSourceFeedback(4, Record(400, 2));  // 200 - 16 = 184 kbps
  EXPECT_EQ(guard_.OnAllocatorBitrate(1500000, 0, 0, 0).bitrate_bps, 184000u);
  clock_.AdvanceTimeMilliseconds(4000);
  EXPECT_EQ(guard_.OnAllocatorBitrate(1500000, 0, 0, 0).bitrate_bps, 184000u);
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_EQ(guard_.OnAllocatorBitrate(1500000, 0, 0, 0).bitrate_bps, 1500000u);
  EXPECT_EQ(guard_.source_count(), 0u);
}

TEST_F(MajorStreamBandwidthGuardTest, LossFallsFasterThanItRises) {
  EXPECT_EQ(MajorStreamBandwidthGuard::SmoothLoss(255, 0), 31);
  EXPECT_EQ(MajorStreamBandwidthGuard::SmoothLoss(0, 255), 159);
  EXPECT_EQ(MajorStreamBandwidthGuard::SmoothLoss(100, 100), 100);

  EXPECT_EQ(guard_.OnAllocatorBitrate(1000000, 255, 0, 0).fraction_lost, 31);
  // A source's own loss combines with the smoothed loss: 31 + 224 x 31 / 255.
  BandwidthFeedbackRecord lossy = Record(2000, 2);
  lossy.loss_fraction = 1.0f;
  EXPECT_EQ(guard_.OnSourceFeedback(1, lossy).fraction_lost, 58);
}

TEST_F(MajorStreamBandwidthGuardTest, TargetFollowsStatesDelayAndMinimum) {
  guard_.OnAllocatorBitrate(5000000, 0, 0, 0);
  EXPECT_EQ(guard_.OnSourceFeedback(1, Record(2000, 2, 1, 1)).bitrate_bps, 920000u);
  // A lower candidate under a new second state keeps the old target...
  EXPECT_EQ(guard_.OnSourceFeedback(1, Record(1000, 2, 1, 2)).bitrate_bps, 920000u);
  // ...until the second state repeats.
  EXPECT_EQ(guard_.OnSourceFeedback(1, Record(1000, 2, 1, 2)).bitrate_bps, 460000u);

  // A 200 ms delay scales the target by 0.8.
  BandwidthFeedbackRecord delayed = Record(2000, 2);
  delayed.delay_sample_ms = 200;
  EXPECT_EQ(guard_.OnSourceFeedback(2, delayed).bitrate_bps, 736000u);

  // The encoder minimum is a floor of every target.
  guard_.set_min_bitrate_bps(500000);
  EXPECT_EQ(guard_.OnSourceFeedback(3, Record(200, 1)).bitrate_bps, 736000u);
  clock_.AdvanceTimeMilliseconds(4001);
  EXPECT_EQ(guard_.OnSourceFeedback(3, Record(200, 1)).bitrate_bps, 500000u);

  // Records without a count or a duration change nothing.
  BandwidthFeedbackRecord empty = Record(60000, 0);
  EXPECT_EQ(guard_.OnSourceFeedback(3, empty).bitrate_bps, 500000u);
}

// The 32-byte form the call carries: each field at its place, in the
// host's byte order, and back unchanged; a loss fraction that is no number
// counts as no loss.
TEST(BandwidthFeedbackRecordTest, BytesHoldEveryFieldAtItsPlace) {
  BandwidthFeedbackRecord record;
  record.count = 0x0102;
  record.loss_fraction = 0.25f;
  record.total = 0x0304;
  record.c_sample = 0x0506;
  record.peak = 0x0708;
  record.delay_sample_ms = 0x090A;
  record.duration = 0x0B0C;
  record.a_sample = 0x0D0E;
  record.b_sample = 0x0F10;
  record.state1 = 0x11;
  record.state2 = 0x12;
  uint8_t bytes[BandwidthFeedbackRecord::kBytes];
  std::memset(bytes, 0xEE, sizeof(bytes));
  record.ToBytes(bytes);
  struct Field {
    size_t offset;
    uint16_t value;
  };
  const Field fields[] = {{0, 0x0102},  {8, 0x0304},  {10, 0x0506}, {12, 0x0708},
                          {14, 0x090A}, {16, 0x0B0C}, {18, 0x0D0E}, {20, 0x0F10}};
  for (const Field& field : fields) {
    uint16_t value = 0;
    std::memcpy(&value, bytes + field.offset, 2);
    EXPECT_EQ(value, field.value) << "offset " << field.offset;
  }
  float loss = 0;
  std::memcpy(&loss, bytes + 4, 4);
  EXPECT_EQ(loss, 0.25f);
  EXPECT_EQ(bytes[22], 0x11);
  EXPECT_EQ(bytes[23], 0x12);
  for (size_t i = 24; i < BandwidthFeedbackRecord::kBytes; ++i) EXPECT_EQ(bytes[i], 0) << i;

  const BandwidthFeedbackRecord back = BandwidthFeedbackRecord::FromBytes(bytes);
  EXPECT_EQ(back.count, record.count);
  EXPECT_EQ(back.loss_fraction, record.loss_fraction);
  EXPECT_EQ(back.total, record.total);
  EXPECT_EQ(back.c_sample, record.c_sample);
  EXPECT_EQ(back.peak, record.peak);
  EXPECT_EQ(back.delay_sample_ms, record.delay_sample_ms);
  EXPECT_EQ(back.duration, record.duration);
  EXPECT_EQ(back.a_sample, record.a_sample);
  EXPECT_EQ(back.b_sample, record.b_sample);
  EXPECT_EQ(back.state1, record.state1);
  EXPECT_EQ(back.state2, record.state2);
}

TEST_F(MajorStreamBandwidthGuardTest, LossThatIsNoNumberCountsAsNone) {
  guard_.OnAllocatorBitrate(2000000, 0, 0, 0);
  BandwidthFeedbackRecord record = Record(2000, 2);
  for (float loss : {std::numeric_limits<float>::quiet_NaN(), -1.0f}) {
    record.loss_fraction = loss;
    const MajorStreamBandwidthGuard::Result result = guard_.OnSourceFeedback(7, record);
    EXPECT_EQ(result.fraction_lost, 0) << loss;
  }
}

}  // namespace
}  // namespace webrtc
