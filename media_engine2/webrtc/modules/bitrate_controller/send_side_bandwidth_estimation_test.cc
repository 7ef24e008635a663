#include "media_engine2/webrtc/modules/bitrate_controller/send_side_bandwidth_estimation.h"

#include <gtest/gtest.h>

#include "testing/field_trials/scoped_field_trials.h"
#include "testing/media_engine_fakes/fake_event_log.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

class LossBasedBweTest : public ::testing::Test {
 protected:
  LossBasedBweTest() {
    bwe_.SetBitrates(1000000, 30000, 0);
    // The first report starts the two-second start phase.
    bwe_.UpdatePacketsLost(0, 0, 0);
  }

  int Bitrate() const {
    int bitrate = 0;
    uint8_t loss = 0;
    int64_t rtt = 0;
    bwe_.CurrentEstimate(&bitrate, &loss, &rtt);
    return bitrate;
  }

  qovix::testing::FakeRtcEventLog log_;
  SendSideBandwidthEstimation bwe_{&log_};
};

TEST_F(LossBasedBweTest, HighLossLowersOncePerReportAndInterval) {
  bwe_.UpdatePacketsLost(128, 256, 3000);  // 50 %: under the 70 % threshold, hold
  EXPECT_EQ(Bitrate(), 1000000);
  bwe_.UpdatePacketsLost(205, 256, 3100);  // 205/256
  EXPECT_EQ(Bitrate(), 599609);
  bwe_.UpdateEstimate(3200);  // no new loss report
  EXPECT_EQ(Bitrate(), 599609);
  bwe_.UpdatePacketsLost(205, 256, 3300);  // within 300 ms of the decrease
  EXPECT_EQ(Bitrate(), 599609);
  bwe_.UpdatePacketsLost(205, 256, 3500);
  EXPECT_EQ(Bitrate(), 359531);
  EXPECT_GE(log_.CountOf(LogEventKind::kLossBwe), 2);
}

TEST_F(LossBasedBweTest, TwentyExpectedPacketsMakeALossReport) {
  bwe_.UpdatePacketsLost(19, 19, 3000);
  EXPECT_EQ(Bitrate(), 1000000);
  bwe_.UpdatePacketsLost(1, 1, 3000);  // 20 of 20 lost: fraction 255
  EXPECT_EQ(Bitrate(), 1000000 * 257 / 512);
}

TEST_F(LossBasedBweTest, LowLossGrowsFromTheMinimumOfTheLastSecond) {
  bwe_.UpdatePacketsLost(0, 100, 3000);
  EXPECT_EQ(Bitrate(), 1081000);
}

TEST_F(LossBasedBweTest, DelayBasedEstimateReplacesTheLossBasedValue) {
  bwe_.UpdateDelayBasedEstimate(3000, 800000);
  bwe_.UpdatePacketsLost(0, 100, 3000);  // would grow to 1.08 Mbps
  EXPECT_EQ(Bitrate(), 800000);
  bwe_.UpdateDelayBasedEstimate(3100, 1500000);
  bwe_.UpdatePacketsLost(205, 256, 3500);  // would drop
  EXPECT_EQ(Bitrate(), 1500000);
}

TEST_F(LossBasedBweTest, ReceiverEstimateIsTheMinimumOfTheLastSecond) {
  bwe_.UpdateReceiverEstimate(0, 900000);
  bwe_.UpdateReceiverEstimate(100, 700000);
  bwe_.UpdateReceiverEstimate(200, 800000);
  EXPECT_EQ(Bitrate(), 700000);
  bwe_.UpdateReceiverEstimate(1100, 950000);  // the 700 kbps entry is a second old
  EXPECT_EQ(Bitrate(), 800000);
}

TEST_F(LossBasedBweTest, RangeBoundsTheResult) {
  bwe_.SetMinMaxBitrate(100000, 500000);
  bwe_.UpdateEstimate(3000);
  EXPECT_EQ(Bitrate(), 500000);
  qovix::testing::RtcLogLines lines(rtc::LS_WARNING);
  bwe_.UpdateDelayBasedEstimate(3100, 50000);
  EXPECT_EQ(Bitrate(), 100000);
  bwe_.UpdateDelayBasedEstimate(3200, 40000);
  EXPECT_EQ(lines.count("is below configured min bitrate"), 1);
}

TEST(LossBasedBweTimeoutTest, SilenceLowersOnlyInTheTimeoutExperiment) {
  for (bool experiment : {false, true}) {
    qovix::testing::ScopedFieldTrials trials(experiment ? "WebRTC-FeedbackTimeout/Enabled/"
                                                        : nullptr);
    SendSideBandwidthEstimation bwe(nullptr);
    bwe.SetBitrates(1000000, 30000, 0);
    bwe.UpdatePacketsLost(0, 0, 0);
    bwe.UpdatePacketsLost(64, 256, 3000);  // 25 %: hold
    bwe.UpdateEstimate(20000);
    int bitrate = 0;
    uint8_t loss = 0;
    int64_t rtt = 0;
    bwe.CurrentEstimate(&bitrate, &loss, &rtt);
    EXPECT_EQ(bitrate, experiment ? 800000 : 1000000);
    bwe.UpdateEstimate(20500);  // within a second of the last timeout
    bwe.CurrentEstimate(&bitrate, &loss, &rtt);
    EXPECT_EQ(bitrate, experiment ? 800000 : 1000000);
  }
}

TEST(LossBasedBweTrialTest, LossExperimentParameters) {
  struct Case {
    const char* trial;
    float low;
    float high;
    uint32_t threshold_bps;
    const char* warning;
  } cases[] = {
      {"WebRTC-BweLossExperiment/Enabled-0.05,0.5,100/", 0.05f, 0.5f, 100000, nullptr},
      {"WebRTC-BweLossExperiment/Enabled-0.5,0.2,100/", 0.02f, 0.7f, 0,
       "The low loss threshold must be less than or equal to the high loss threshold."},
      {"WebRTC-BweLossExperiment/Enabled--0.1,0.2,100/", 0.02f, 0.7f, 0,
       "Loss threshold must be greater than 0."},
      {"WebRTC-BweLossExperiment/Enabled-0.1,1.5,100/", 0.02f, 0.7f, 0,
       "Loss threshold must be less than or equal to 1."},
      {"WebRTC-BweLossExperiment/Enabled-0.1,0.5,3000000/", 0.02f, 0.7f, 0,
       "Bitrate must be smaller enough to avoid overflows."},
      {"WebRTC-BweLossExperiment/Enabled-0.1/", 0.02f, 0.7f, 0,
       "Failed to parse parameters for BweLossExperiment experiment from field trial string."},
  };
  for (const Case& c : cases) {
    qovix::testing::ScopedFieldTrials trials(c.trial);
    qovix::testing::RtcLogLines lines(rtc::LS_WARNING);
    SendSideBandwidthEstimation bwe(nullptr);
    EXPECT_FLOAT_EQ(bwe.low_loss_threshold(), c.low) << c.trial;
    EXPECT_FLOAT_EQ(bwe.high_loss_threshold(), c.high) << c.trial;
    EXPECT_EQ(bwe.bitrate_threshold_bps(), c.threshold_bps) << c.trial;
    if (c.warning != nullptr) {
      EXPECT_TRUE(lines.contains(c.warning)) << c.trial;
    }
  }
}

}  // namespace
}  // namespace webrtc
