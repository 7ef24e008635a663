#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/acknowledged_bitrate_estimator.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::RtcLogLines;
using qovix::testing::ScopedFieldTrials;

PacketFeedback Packet(int64_t send_ms, int64_t arrival_ms, uint32_t size) {
  PacketFeedback p;
  p.send_time_ms = send_ms;
  p.arrival_time_ms = arrival_ms;
  p.payload_size = size;
  return p;
}

// Records what the acknowledged estimator asks of its filter.
class RecordingBitrateEstimator : public BitrateEstimator {
 public:
  explicit RecordingBitrateEstimator(std::vector<std::string>* calls) : calls_(calls) {}
  void Update(int64_t now_ms, int bytes) override {
    calls_->push_back("Update(" + std::to_string(now_ms) + "," + std::to_string(bytes) + ")");
  }
  void ExpectFastRateChange() override { calls_->push_back("ExpectFastRateChange"); }

 private:
  std::vector<std::string>* calls_;
};

TEST(AcknowledgedBitrateEstimatorTest, SkipsUnsentPacketsAndExpectsChangeOnceAfterAlr) {
  std::vector<std::string> calls;
  AcknowledgedBitrateEstimator estimator(std::make_unique<RecordingBitrateEstimator>(&calls));
  estimator.SetAlrEndedTimeMs(100);
  estimator.IncomingPacketFeedbackVector({Packet(-1, 10, 500), Packet(-5, 20, 600),
                                          Packet(100, 30, 700), Packet(101, 40, 800),
                                          Packet(102, 50, 900)});
  EXPECT_EQ(calls,
            (std::vector<std::string>{"Update(20,600)", "Update(30,700)", "ExpectFastRateChange",
                                      "Update(40,800)", "Update(50,900)"}));
}

TEST(BitrateEstimatorTest, FirstWindowThenSmoothedSamples) {
  BitrateEstimator estimator;
  // 1000 bytes every 10 ms: 800 kbps. The first sample needs 500 ms.
  int64_t now_ms = 0;
  for (; now_ms < 500; now_ms += 10) estimator.Update(now_ms, 1000);
  EXPECT_FALSE(estimator.bitrate_bps());
  estimator.Update(now_ms, 1000);
  ASSERT_TRUE(estimator.bitrate_bps());
  EXPECT_EQ(*estimator.bitrate_bps(), 800000u);  // 50 packets in 500 ms
  // At 400 kbps the 150 ms samples pull the estimate down step by step.
  for (int i = 0; i < 15; ++i) estimator.Update(now_ms += 10, 500);
  const uint32_t after_first = *estimator.bitrate_bps();
  EXPECT_LT(after_first, 800000u);
  EXPECT_GT(after_first, 400000u);
  for (int i = 0; i < 300; ++i) estimator.Update(now_ms += 10, 500);
  EXPECT_NEAR(*estimator.bitrate_bps(), 400000.0, 4000.0);
}

TEST(BitrateEstimatorTest, GapsDiscardThePartialWindow) {
  BitrateEstimator estimator;
  int64_t now_ms = 0;
  for (; now_ms <= 500; now_ms += 10) estimator.Update(now_ms, 1000);
  ASSERT_EQ(*estimator.bitrate_bps(), 800000u);
  // 700 ms of silence against a 150 ms window: the sum restarts, 100 ms of
  // window time remain, so 50 ms more complete a window of only what follows.
  estimator.Update(now_ms += 690, 3000);
  estimator.Update(now_ms += 25, 0);
  const uint32_t before = *estimator.bitrate_bps();
  estimator.Update(now_ms += 25, 0);  // completes: 3000 bytes in 150 ms = 160 kbps
  EXPECT_LT(*estimator.bitrate_bps(), before);

  // Time going backwards restarts the window without a sample.
  const uint32_t kept = *estimator.bitrate_bps();
  estimator.Update(now_ms - 1000, 100000);
  EXPECT_EQ(*estimator.bitrate_bps(), kept);
}

TEST(BitrateEstimatorTest, AZeroFirstSampleDoesNotPoisonTheEstimate) {
  BitrateEstimator estimator;
  int64_t now_ms = 0;
  for (; now_ms <= 500; now_ms += 10) estimator.Update(now_ms, 0);
  ASSERT_EQ(*estimator.bitrate_bps(), 0u);
  for (int i = 0; i < 100; ++i) estimator.Update(now_ms += 10, 1000);
  ASSERT_TRUE(estimator.bitrate_bps());
  EXPECT_NEAR(*estimator.bitrate_bps(), 800000.0, 8000.0);
}

TEST(BitrateEstimatorTest, InitialWindowTrial) {
  const struct {
    const char* trials;
    int64_t window_ms;
    const char* error;
  } cases[] = {
      {nullptr, 500, nullptr},
      {"WebRTC-BweInitialThroughputWindowExperiment/Enabled-100/", 500,
       "Initial window for throughput estimation must be between 150 and 1000 ms."},
      {"WebRTC-BweInitialThroughputWindowExperiment/Enabled-1000/", 1000, nullptr},
      {"WebRTC-BweInitialThroughputWindowExperiment/Enabled-x/", 500,
       "Incorrectly formatted field trial string for "
       "WebRTC-BweInitialThroughputWindowExperiment"},
  };
  for (const auto& c : cases) {
    ScopedFieldTrials trials(c.trials);
    RtcLogLines lines(rtc::LS_ERROR);
    BitrateEstimator estimator;
    EXPECT_EQ(estimator.initial_window_ms(), c.window_ms) << c.trials;
    EXPECT_EQ(lines.size(), c.error ? 1u : 0u) << c.trials;
    if (c.error) {
      EXPECT_TRUE(lines.contains(c.error)) << c.trials;
    }
  }
}

}  // namespace
}  // namespace webrtc
