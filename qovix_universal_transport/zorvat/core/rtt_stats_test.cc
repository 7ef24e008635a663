#include "qovix_universal_transport/zorvat/core/rtt_stats.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace zorvat {
namespace {

struct RttStep {
  int64_t send_delta;
  int64_t ack_delay;
  int64_t latest, min, smoothed, deviation;
};

struct RttCase {
  const char* name;
  std::vector<RttStep> steps;
};

TEST(RttStatsTest, SampleSequences) {
  const RttCase cases[] = {
      {"first sample", {{101, 0, 101, 101, 101, 50}}},
      // Each smoothing term rounds half away from zero on its own: 87.5 -> 88
      // plus 12.5 -> 13 lifts a steady 100 to 101.
      {"steady samples", {{100, 0, 100, 100, 100, 50}, {100, 0, 100, 100, 101, 37}}},
      // 0.75*50 + 0.25*40 = 47.5 truncated; 88 + 8 (from 7.5) = 96.
      {"smaller sample", {{100, 0, 100, 100, 100, 50}, {60, 0, 60, 60, 96, 47}}},
      {"ack delay subtracted, min stays raw", {{30, 5, 25, 30, 25, 12}}},
      {"ack delay as large as the delta is ignored",
       {{30, 30, 30, 30, 30, 15}, {40, 45, 40, 30, 31, 13}}},
      {"min follows the smallest raw delta", {{50, 0, 50, 50, 50, 25}, {20, 0, 20, 20, 47, 26}}},
  };
  for (const RttCase& c : cases) {
    SCOPED_TRACE(c.name);
    RttStats rtt;
    int64_t now = 1000;
    for (const RttStep& step : c.steps) {
      now += 10;
      rtt.AddRttSample(step.send_delta, step.ack_delay, now);
      EXPECT_EQ(rtt.latest_rtt(), step.latest);
      EXPECT_EQ(rtt.min_rtt(), step.min);
      EXPECT_EQ(rtt.smoothed_rtt(), step.smoothed);
      EXPECT_EQ(rtt.mean_deviation(), step.deviation);
      EXPECT_EQ(rtt.last_update_time(), now);
    }
  }
}

TEST(RttStatsTest, InvalidSamplesChangeNothing) {
  for (int64_t bad : {int64_t{0}, int64_t{-3}, std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(bad);
    RttStats rtt;
    rtt.AddRttSample(40, 0, 500);
    rtt.AddRttSample(bad, 0, 900);
    EXPECT_EQ(rtt.last_update_time(), 500);
    EXPECT_EQ(rtt.latest_rtt(), 40);
    EXPECT_EQ(rtt.smoothed_rtt(), 40);
    EXPECT_EQ(rtt.mean_deviation(), 20);
    EXPECT_EQ(rtt.min_rtt(), 40);
  }
}

TEST(RttStatsTest, InitialRtt) {
  RttStats rtt;
  EXPECT_EQ(rtt.SmoothedOrInitialRtt(), 100);
  for (int64_t refused : {int64_t{0}, int64_t{-5}, std::numeric_limits<int64_t>::max()}) {
    rtt.SetInitialRtt(refused);
    EXPECT_EQ(rtt.initial_rtt_us(), 100000) << refused;
  }
  rtt.SetInitialRtt(250);
  EXPECT_EQ(rtt.initial_rtt_us(), 250000);
  EXPECT_EQ(rtt.SmoothedOrInitialRtt(), 250);
  rtt.set_initial_rtt_us(1000);
  EXPECT_EQ(rtt.SmoothedOrInitialRtt(), 1);
  rtt.AddRttSample(33, 0, 10);
  EXPECT_EQ(rtt.SmoothedOrInitialRtt(), 33);
}

TEST(RttStatsTest, MinFilter) {
  {
    SCOPED_TRACE("unlimited window keeps the smallest raw sample");
    RttStats rtt;
    rtt.AddRttSample(50, 10, 1);
    rtt.AddRttSample(30, 0, 2);
    rtt.AddRttSample(70, 0, 3);
    EXPECT_EQ(rtt.filtered_min().rtt_ms, 30);
    EXPECT_EQ(rtt.filtered_min().time_ms, 2);
  }
  {
    SCOPED_TRACE("an old best estimate expires after the window");
    RttStats rtt;
    rtt.set_filter_window_ms(100);
    rtt.AddRttSample(20, 0, 0);
    rtt.AddRttSample(40, 0, 60);   // second and third move past 50 ms
    rtt.AddRttSample(50, 0, 101);  // best moves up to the stale second
    EXPECT_EQ(rtt.filtered_min().rtt_ms, 20);
    rtt.AddRttSample(60, 0, 102);
    EXPECT_EQ(rtt.filtered_min().rtt_ms, 40);
    EXPECT_EQ(rtt.filtered_min().time_ms, 60);
  }
  {
    SCOPED_TRACE("third and second refresh after a quarter and a half window, then move up");
    RttStats rtt;
    rtt.set_filter_window_ms(100);
    rtt.AddRttSample(20, 0, 0);
    rtt.AddRttSample(30, 0, 30);  // the third is older than 25 ms: (30, 30)
    rtt.AddRttSample(35, 0, 60);  // the second is older than 50 ms: (30, 30), third (35, 60)
    rtt.AddRttSample(40, 0, 101);
    const struct { int64_t rtt, time; } kExpected[] = {{30, 30}, {35, 60}, {40, 101}};
    int64_t now = 101;
    for (const auto& expected : kExpected) {
      EXPECT_EQ(rtt.filtered_min().rtt_ms, expected.rtt) << "at " << now;
      EXPECT_EQ(rtt.filtered_min().time_ms, expected.time) << "at " << now;
      now += 30;
      rtt.AddRttSample(90, 0, now);
    }
  }
  {
    SCOPED_TRACE("warm-up seeds every estimate with its minimum");
    RttStats rtt;
    rtt.set_warmup_count(3);
    rtt.AddRttSample(80, 0, 1);
    rtt.AddRttSample(60, 0, 2);
    rtt.AddRttSample(90, 0, 3);
    EXPECT_EQ(rtt.filtered_min().rtt_ms, 60);
    EXPECT_EQ(rtt.filtered_min().time_ms, 2);
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
