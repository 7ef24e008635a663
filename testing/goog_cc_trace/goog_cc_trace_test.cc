#include "testing/goog_cc_trace/goog_cc_trace.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace testing {
namespace {

// 2 Mbit/s, a drop to 0.5 Mbit/s, back to 2 Mbit/s, then 5 % random loss.
constexpr int64_t kEndMs = 110000;

std::vector<TraceSegment> plan() {
  return {{0, 2000000, 0}, {40000, 500000, 0}, {55000, 2000000, 0}, {90000, 2000000, 0.05}};
}

class GoogCcTraceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    trace_ = new FeedbackTrace(recordFeedbackTrace(plan(), kEndMs));
    ours_ = new RateSeries(replayThroughTransport(*trace_));
    peer_ = new RateSeries(replayThroughMediaGoogCc(*trace_));
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete ours_;
    delete trace_;
  }

  static FeedbackTrace* trace_;
  static RateSeries* ours_;
  static RateSeries* peer_;
};

FeedbackTrace* GoogCcTraceTest::trace_ = nullptr;
RateSeries* GoogCcTraceTest::ours_ = nullptr;
RateSeries* GoogCcTraceTest::peer_ = nullptr;

int64_t firstTimeAtLeast(const RateSeries& series, int64_t bps) {
  for (const auto& p : series.points()) {
    if (p.second >= bps) return p.first;
  }
  return -1;
}

// The trace carries everything the sender saw: replayed into a fresh
// sender it gives the recorded target at every step. It also holds what the
// plan asked for: losses only in the lossy segment, a standing queue only
// after the drop in capacity.
TEST_F(GoogCcTraceTest, ReplayGivesTheRecordedTargetAndTheTraceFollowsThePlan) {
  EXPECT_EQ(ours_->points(), trace_->recorded_target.points());
  ASSERT_GT(trace_->events.size(), 10000u);
  size_t lost_before = 0;
  size_t lost_during = 0;
  size_t acked_during = 0;
  for (const TraceEvent& e : trace_->events) {
    if (e.time_ms < 90000) {
      lost_before += e.lost.size();
    } else {
      lost_during += e.lost.size();
      acked_during += e.acked.size();
    }
  }
  // The drop-tail queue overflows once, when the capacity falls fourfold.
  EXPECT_LT(lost_before, 200u);
  const double loss = static_cast<double>(lost_during) / (lost_during + acked_during);
  EXPECT_GT(loss, 0.04);
  EXPECT_LT(loss, 0.06);
  ASSERT_EQ(trace_->max_queue_ms.size(), 4u);
  EXPECT_LT(trace_->max_queue_ms[0], 200);
  EXPECT_GT(trace_->max_queue_ms[1], 500);
  EXPECT_LT(trace_->max_queue_ms[2], 200);
  EXPECT_LT(trace_->max_queue_ms[3], 200);
}

// Once each segment has converged, the two controllers' targets compared
// every 100 ms. At 2 Mbit/s they back off at the same moments and stay
// within 8 % (ours to 0.9 x the average throughput at past decreases, the
// media engine's to 0.85 x the measured throughput: 1.80 against
// 1.69 Mbit/s). Two segments need a wider bound, for rules the two do not
// share:
// - at 0.5 Mbit/s both back off at 51.6 s, ours to 0.9 x that average
//   (480 kbit/s), the media engine's to 0.85 x the throughput measured then
//   (394 kbit/s): 22 % apart until ours backs off again;
// - under steady 5 % loss ours ignores loss at the level of its recent mean
//   and raises its back-off target by the smoothed loss (1.83 and 1.87
//   Mbit/s), while the media engine holds its loss-based estimate; its
//   delay detector also reported overuse some 1.5 s before ours in two
//   cycles, so right after its back-off the gap reaches 24 %.
TEST_F(GoogCcTraceTest, TargetsAgreeWithTheMediaEnginesOnceConverged) {
  const struct {
    const char* segment;
    int64_t from_ms;
    int64_t to_ms;
    double max_gap;       // largest |ours - peer| / peer at any step
    double min_share_15;  // share of the steps within 15 %
  } kCases[] = {
      {"2 Mbit/s", 26000, 40000, 0.15, 1.0},
      {"0.5 Mbit/s", 43000, 55000, 0.25, 0.6},
      {"2 Mbit/s again", 76000, 90000, 0.15, 1.0},
      {"2 Mbit/s, 5 % loss", 96000, 110000, 0.30, 0.85},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.segment);
    double sum_ours = 0;
    double sum_peer = 0;
    double worst = 0;
    int within = 0;
    int steps = 0;
    for (int64_t t = c.from_ms; t < c.to_ms; t += 100) {
      const auto a = static_cast<double>(ours_->at(t));
      const auto b = static_cast<double>(peer_->at(t));
      ASSERT_GT(b, 0);
      const double gap = std::fabs(a - b) / b;
      worst = std::max(worst, gap);
      if (gap <= 0.15) ++within;
      ++steps;
      sum_ours += a;
      sum_peer += b;
    }
    RecordProperty(std::string("worst_gap ") + c.segment, std::to_string(worst));
    EXPECT_LE(worst, c.max_gap);
    EXPECT_GE(static_cast<double>(within) / steps, c.min_share_15);
    // On average the two agree within 15 % on every segment.
    EXPECT_NEAR(sum_ours / sum_peer, 1.0, 0.15);
  }
}

// Neither reaches 80 % of the first 2 Mbit/s within 10 s from the bare
// 300 kbit/s start: ours grows about 8 % a second, the media engine's,
// whose probes are not sent in a replay, about 10 %. Both get there well
// before the first back-off.
TEST_F(GoogCcTraceTest, RampFromTheBareStartIsSlowForBoth) {
  const int64_t ours = firstTimeAtLeast(*ours_, 1600000);
  const int64_t peer = firstTimeAtLeast(*peer_, 1600000);
  RecordProperty("ours_at_80_percent_ms", std::to_string(ours));
  RecordProperty("peer_at_80_percent_ms", std::to_string(peer));
  EXPECT_GT(ours, 10000);
  EXPECT_LT(ours, 25000);
  EXPECT_GT(peer, 10000);
  EXPECT_LE(peer, ours);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
