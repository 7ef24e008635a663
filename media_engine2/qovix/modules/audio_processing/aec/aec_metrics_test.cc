// Power meters, log-ratio statistics and delay metrics of the echo canceller.
#include "media_engine2/qovix/modules/audio_processing/aec/aec_metrics.h"

#include <cmath>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(AecMetricsTest, PowerMeterFollowsFrameMeans) {
  PowerMeter meter;
  aecPowerMeterInit(&meter);
  // Frames of 5 blocks with means 100, 50, 80: the floor drops to 50, then
  // creeps up by 0.1 %.
  const float frames[3] = {100.f, 50.f, 80.f};
  const float floors[3] = {100.f, 50.f, 50.f * 1.001f};
  for (int f = 0; f < 3; ++f) {
    for (int b = 0; b < 5; ++b) aecUpdatePowerLevel(&meter, frames[f]);
    EXPECT_TRUE(meter.frame_level.isBlockEnd());
    EXPECT_FLOAT_EQ(meter.frame_level.latestMean(), frames[f]);
    EXPECT_FLOAT_EQ(meter.min_level, floors[f]) << f;
  }
  // A silent frame leaves the floor alone; 51 frames make one average.
  for (int b = 0; b < 5; ++b) aecUpdatePowerLevel(&meter, 0.f);
  EXPECT_FLOAT_EQ(meter.min_level, floors[2]);
  for (int f = 4; f < 51; ++f) {
    for (int b = 0; b < 5; ++b) aecUpdatePowerLevel(&meter, 10.f);
  }
  EXPECT_TRUE(meter.average_level.isBlockEnd());
  EXPECT_FLOAT_EQ(meter.average_level.latestMean(), (230.f + 47 * 10.f) / 51);
}

TEST(AecMetricsTest, LogRatioStatistics) {
  LogRatioStat stat;
  aecResetLogRatioStat(&stat);
  EXPECT_EQ(stat.average, -50.f);
  EXPECT_EQ(stat.min, 50.f);
  struct Step {
    float numerator;
    float denominator;
    float instant;
    float average;
    float himean;
  };
  const Step steps[] = {
      {1000.f, 10.f, 20.f, 20.f, -50.f},  // not above its own average
      {10000.f, 10.f, 30.f, 25.f, 30.f},
      {10.f, 10.f, 0.f, 50.f / 3, 30.f},
      {0.f, 0.f, 0.f, 12.5f, 30.f},  // both at the 1e-10 floor
  };
  for (const Step& s : steps) {
    aecUpdateLogRatioMetric(&stat, s.numerator, s.denominator);
    EXPECT_NEAR(stat.instant, s.instant, 1e-4f);
    EXPECT_NEAR(stat.average, s.average, 1e-4f);
    EXPECT_NEAR(stat.himean, s.himean, 1e-4f);
  }
  EXPECT_NEAR(stat.max, 30.f, 1e-4f);
  EXPECT_NEAR(stat.min, 0.f, 1e-4f);
  EXPECT_EQ(stat.counter, 4u);
  EXPECT_EQ(stat.hicounter, 1u);
  aecRestartLogRatioSums(&stat);
  EXPECT_EQ(stat.counter, 0u);
  EXPECT_EQ(stat.himean, -50.f);
  EXPECT_NEAR(stat.max, 30.f, 1e-4f);  // kept
  EXPECT_DEATH(aecUpdateLogRatioMetric(&stat, -1.f, 1.f), "numerator >= 0");
  EXPECT_DEATH(aecUpdateLogRatioMetric(&stat, 1.f, -1.f), "denominator >= 0");
}

TEST(AecMetricsTest, DivergenceFractionPerWindow) {
  DivergentFilterFraction d;
  for (int i = 0; i < 49; ++i) {
    // Diverged: output 41 times its floor, linear output 2 above the near end.
    aecUpdateDivergence(&d, 100.f, i < 10 ? 102.f : 100.5f, 41.f, 1.f);
  }
  EXPECT_EQ(d.fraction, -1.f);
  aecUpdateDivergence(&d, 100.f, 100.f, 41.f, 1.f);
  EXPECT_FLOAT_EQ(d.fraction, 10.f / 50);
  EXPECT_EQ(d.count, 0);
  // Output at exactly 40 times the floor is not counted.
  for (int i = 0; i < 50; ++i) aecUpdateDivergence(&d, 100.f, 200.f, 40.f, 1.f);
  EXPECT_EQ(d.fraction, 0.f);
}

TEST(AecMetricsTest, DelayMetricsFromTheHistogram) {
  struct Case {
    const char* name;
    int bins[3][2];  // {bin, values}
    int median;
    int spread;
    float fraction;
  };
  const Case cases[] = {
      {"none", {{0, 0}, {0, 0}, {0, 0}}, -1, -1, -1.f},
      {"all at zero delay", {{15, 10}, {0, 0}, {0, 0}}, 0, 0, 0.f},
      {"split", {{20, 6}, {40, 4}, {0, 0}}, 5 * 4, ((20 * 4 + 5) / 10) * 4, 4.f / 10},
      {"before zero", {{5, 3}, {16, 1}, {0, 0}}, -10 * 4, ((11 + 2) / 4) * 4, 3.f / 4},
  };
  for (const Case& c : cases) {
    int histogram[kAecDelayHistogramSize] = {};
    int count = 0;
    for (const auto& b : c.bins) {
      histogram[b[0]] += b[1];
      count += b[1];
    }
    const AecDelayMetrics m = aecComputeDelayMetrics(histogram, &count, 4, 12);
    EXPECT_EQ(m.median, c.median) << c.name;
    EXPECT_EQ(m.spread, c.spread) << c.name;
    EXPECT_FLOAT_EQ(m.fraction_poor, c.fraction) << c.name;
    EXPECT_EQ(count, 0);
    for (int v : histogram) ASSERT_EQ(v, 0);
  }
}

}  // namespace
}  // namespace webrtc
