#include "media_engine2/webrtc/video/overuse_frame_detector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::RtcLogLines;
using qovix::testing::ScopedFieldTrials;

constexpr int64_t kFrameIntervalUs = 33333;  // 30 fps

class RecordingAdaptationObserver : public AdaptationObserverInterface {
 public:
  void AdaptUp(AdaptReason reason) override {
    EXPECT_EQ(reason, kCpu);
    ++ups;
  }
  void AdaptDown(AdaptReason reason) override {
    EXPECT_EQ(reason, kCpu);
    ++downs;
  }
  int ups = 0;
  int downs = 0;
};

VideoFrame Frame(int width, int height, uint32_t rtp_timestamp, int64_t timestamp_us) {
  VideoFrame frame(
      I420Buffer::CreateUnpooled(width, height, width, (width + 1) / 2, (width + 1) / 2),
      kVideoRotation_0, timestamp_us);
  frame.set_timestamp(rtp_timestamp);
  return frame;
}

class OveruseFrameDetectorTest : public ::testing::Test {
 protected:
  OveruseFrameDetectorTest() : clock_(1000000000), detector_(nullptr, &clock_) {}

  // A filter time of 1 ms makes the filtered estimator follow each frame:
  // the usage becomes encode time / frame interval at once.
  void StartFollowing(CpuOveruseOptions options = CpuOveruseOptions()) {
    options.filter_time_ms = 1;
    detector_.StartCheckForOveruse(options, &observer_);
    Frame(10000);  // the first frame resets and gives the start value
  }

  // One 640x480 frame at 30 fps taking `encode_us` to encode.
  void Frame(int encode_us, int width = 640, int height = 480) {
    now_us_ += kFrameIntervalUs;
    ++rtp_;
    detector_.FrameCaptured(webrtc::Frame(width, height, rtp_, now_us_), now_us_);
    detector_.FrameSent(rtp_, now_us_ + encode_us, now_us_, encode_us);
  }

  // A check 5 s after the previous one, after a frame of the given usage.
  void CheckAt(int usage_percent, int width = 640, int height = 480) {
    Frame(static_cast<int>(usage_percent * kFrameIntervalUs / 100 + 1), width, height);
    ASSERT_EQ(detector_.encode_usage_percent(), usage_percent);
    clock_.AdvanceTimeMilliseconds(5000);
    detector_.CheckForOveruse(&observer_);
  }

  SimulatedClock clock_;
  OveruseFrameDetector detector_;
  RecordingAdaptationObserver observer_;
  int64_t now_us_ = 1000000;
  uint32_t rtp_ = 0;
};

TEST_F(OveruseFrameDetectorTest, TwoConsecutiveHighChecksAdaptDownOnce) {
  StartFollowing();
  for (int i = 0; i < 3; ++i) CheckAt(90);  // the first three checks never act
  EXPECT_EQ(observer_.downs, 0);
  CheckAt(90);
  EXPECT_EQ(observer_.downs, 0);  // one check above is not enough
  CheckAt(90);
  EXPECT_EQ(observer_.downs, 1);
  CheckAt(60);  // between the thresholds: nothing
  EXPECT_EQ(observer_.downs, 1);
  EXPECT_EQ(observer_.ups, 0);
}

TEST_F(OveruseFrameDetectorTest, AlternatingHighAndMiddleUsageNeverAdapts) {
  StartFollowing();
  for (int i = 0; i < 3; ++i) CheckAt(50);
  for (int i = 0; i < 10; ++i) CheckAt(i % 2 == 0 ? 90 : 80);
  EXPECT_EQ(observer_.downs, 0);
  EXPECT_EQ(observer_.ups, 0);
}

TEST_F(OveruseFrameDetectorTest, RampUpDelayBacksOffAfterQuickReversals) {
  StartFollowing();
  for (int i = 0; i < 3; ++i) CheckAt(50);
  // Underuse: up at once (no ramp-up yet), then quick ramp-up needs 10 s.
  CheckAt(20);
  EXPECT_EQ(observer_.ups, 1);
  CheckAt(20);  // 5 s later: too soon
  EXPECT_EQ(observer_.ups, 1);
  CheckAt(20);  // 10 s later
  EXPECT_EQ(observer_.ups, 2);

  // An overuse within 40 s of the last step up doubles the delay each time,
  // up to 240 s.
  const int expected_delays[] = {80000, 160000, 240000, 240000};
  for (int expected : expected_delays) {
    CheckAt(90);
    CheckAt(90);
    EXPECT_EQ(detector_.current_rampup_delay_ms(), expected);
    // The next step up waits for the whole delay since the last one.
    const int ups = observer_.ups;
    int waited_ms = 0;
    while (observer_.ups == ups) {
      CheckAt(20);
      waited_ms += 5000;
      ASSERT_LE(waited_ms, 250000);
    }
    EXPECT_GE(waited_ms, expected - 10000);
  }
  EXPECT_EQ(observer_.downs, 4);
}

TEST_F(OveruseFrameDetectorTest, SizeChangeAndFrameGapReset) {
  StartFollowing();
  for (int i = 0; i < 5; ++i) CheckAt(90);
  EXPECT_EQ(observer_.downs, 1);

  // A new resolution forgets the usage and waits for three checks again.
  now_us_ += kFrameIntervalUs;
  detector_.FrameCaptured(webrtc::Frame(320, 240, ++rtp_, now_us_), now_us_);
  EXPECT_FALSE(detector_.encode_usage_percent().has_value());
  detector_.FrameSent(rtp_, now_us_ + 30000, now_us_, 30000);
  EXPECT_TRUE(detector_.encode_usage_percent().has_value());
  for (int i = 0; i < 4; ++i) CheckAt(90, 320, 240);
  EXPECT_EQ(observer_.downs, 1);
  CheckAt(90, 320, 240);
  EXPECT_EQ(observer_.downs, 2);

  struct Gap {
    int64_t gap_us;
    bool resets;
  };
  for (const Gap& gap : {Gap{1500000, false}, Gap{1600000, true}}) {
    SCOPED_TRACE(gap.gap_us);
    now_us_ += gap.gap_us;
    detector_.FrameCaptured(webrtc::Frame(320, 240, ++rtp_, now_us_), now_us_);
    EXPECT_EQ(detector_.encode_usage_percent().has_value(), !gap.resets);
    detector_.FrameSent(rtp_, now_us_ + 30000, now_us_, 30000);
  }
}

TEST_F(OveruseFrameDetectorTest, EstimatorsStartAtTheMiddleOfTheThresholds) {
  for (int filter_time_ms : {0, 5000}) {
    CpuOveruseOptions options;
    options.filter_time_ms = filter_time_ms;
    std::unique_ptr<OveruseFrameDetector::UsageEstimator> estimator =
        OveruseFrameDetector::CreateEstimator(options, &clock_);
    EXPECT_EQ(estimator->Value(), 64);  // (42 + 85) x 0.5 + 0.5
  }
  // The classic estimator keeps that value until 120 samples are in.
  CpuOveruseOptions options;
  std::unique_ptr<OveruseFrameDetector::UsageEstimator> classic =
      OveruseFrameDetector::CreateEstimator(options, &clock_);
  int64_t t = 0;
  int64_t last = -1;
  for (uint32_t i = 1; i <= 400; ++i) {
    t += kFrameIntervalUs;
    classic->FrameCaptured(webrtc::Frame(64, 64, i, t), t, last);
    last = t;
    classic->FrameSent(i, t + 10000, t, absl::nullopt);
    if (i < 100) {
      EXPECT_EQ(classic->Value(), 64) << i;
    }
  }
  // 10 ms of every 33.3 ms frame; the filters still lean on their start.
  EXPECT_LT(classic->Value(), 64);
  EXPECT_GT(classic->Value(), 20);
}

TEST_F(OveruseFrameDetectorTest, SimulatedOveruseCycles) {
  ScopedFieldTrials trials("WebRTC-ForceSimulatedOveruseIntervalMs/5000-3000-2000/");
  RtcLogLines lines;
  std::unique_ptr<OveruseFrameDetector::UsageEstimator> estimator =
      OveruseFrameDetector::CreateEstimator(CpuOveruseOptions(), &clock_);
  EXPECT_TRUE(lines.contains("Simulating overuse with intervals 5000ms normal mode, 3000ms"));
  struct Step {
    int64_t advance_ms;
    int value;
  };
  const Step steps[] = {{0, 64}, {5000, 64}, {1, 250}, {3000, 250},
                        {1, 5},  {2000, 5},  {1, 64},  {5001, 250}};
  for (const Step& step : steps) {
    clock_.AdvanceTimeMilliseconds(step.advance_ms);
    EXPECT_EQ(estimator->Value(), step.value) << step.advance_ms;
  }

  for (const char* bad : {"WebRTC-ForceSimulatedOveruseIntervalMs/5000-3000/",
                          "WebRTC-ForceSimulatedOveruseIntervalMs/5000-0-2000/"}) {
    ScopedFieldTrials bad_trials(bad);
    RtcLogLines bad_lines;
    std::unique_ptr<OveruseFrameDetector::UsageEstimator> plain =
        OveruseFrameDetector::CreateEstimator(CpuOveruseOptions(), &clock_);
    EXPECT_EQ(bad_lines.count("Malformed toggling interval: ") +
                  bad_lines.count("Invalid (non-positive) normal/overuse/underuse periods: "),
              1);
    clock_.AdvanceTimeMilliseconds(60000);
    EXPECT_EQ(plain->Value(), 64);
  }
}

TEST_F(OveruseFrameDetectorTest, MaxSampleSpacingFollowsTheTargetFramerate) {
  // Only observable through the classic estimator's value: with frames 200 ms
  // apart, a 7 fps target lets the spacing count in full, 30 fps caps it.
  for (int fps : {30, 7}) {
    SCOPED_TRACE(fps);
    OveruseFrameDetector detector(nullptr, &clock_);
    CpuOveruseOptions options;
    options.min_frame_samples = 1;
    detector.StartCheckForOveruse(options, nullptr);
    detector.OnTargetFramerateUpdated(fps);
    int64_t t = 0;
    absl::optional<int> usage;
    for (uint32_t i = 1; i <= 400; ++i) {
      t += 200000;
      detector.FrameCaptured(webrtc::Frame(64, 64, i, t), t);
      detector.FrameSent(i, t + 20000, t, absl::nullopt);
      usage = detector.encode_usage_percent();
    }
    ASSERT_TRUE(usage.has_value());
    // 20 ms per frame: over 44.55 ms at 30 fps, over 191.7 ms at 7 fps.
    if (fps == 30) {
      EXPECT_GT(*usage, 40);
    } else {
      EXPECT_LT(*usage, 15);
    }
  }
}

}  // namespace
}  // namespace webrtc
