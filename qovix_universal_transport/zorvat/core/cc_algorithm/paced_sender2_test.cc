#include "qovix_universal_transport/zorvat/core/cc_algorithm/paced_sender2.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace zorvat {
namespace {

TEST(PacedSender2Test, ConstructionAndSetters) {
  PacedSender2 pacer(1000);
  EXPECT_EQ(pacer.last_update_time(), 990);
  EXPECT_EQ(pacer.congestion_window(), -1);
  EXPECT_EQ(pacer.first_sent_packet_time(), -1);
  pacer.SetPacingRates(750999, 300999);
  EXPECT_EQ(pacer.pacing_rate_kbps(), 750);
  EXPECT_EQ(pacer.padding_budget().target_rate_kbps(), 300);
  EXPECT_EQ(pacer.media_budget().target_rate_kbps(), 0);  // taken at the next refill
  pacer.OnPacketSent(1001, 500);
  pacer.OnPacketSent(1002, 500);
  EXPECT_EQ(pacer.first_sent_packet_time(), 1001);
  EXPECT_EQ(pacer.outstanding_bytes(), 1000);
}

TEST(PacedSender2Test, RefillStepsTable) {
  // Each step: time, bytes sent before Process, window, outstanding,
  // answer, media balance after.
  struct Step {
    int64_t now;
    int64_t sent;
    int64_t window;
    int64_t outstanding;
    int32_t answer;
    int32_t balance;
  };
  const int64_t t = 10000;
  const std::vector<Step> steps = {
      {t, 0, -1, 0, 0, 937},           // first call refills the initial 10 ms
      {t + 4, 0, -1, 0, 0, 937},       // 4 ms: no refill
      {t + 5, 0, -1, 0, 0, 468},       // 5 ms: refill replaces what was left
      {t + 5, 2000, -1, 0, 5, -1532},  // budget used up: wait
      {t + 10, 0, -1, 0, 5, -1064},    // the deficit is paid back first
      {t + 30, 0, -1, 0, 0, 811},
      {t + 35, 0, 10000, 10000, 5, 468},  // window full whatever the budget
      {t + 35, 0, 10000, 9999, 0, 468},   // one byte under: budget decides
      {t + 3035, 0, -1, 0, 0, 46875},     // a 3 s gap refills 2 s, capped at 500 ms
      {t + 3030, 0, -1, 0, 0, 46875},     // time going back: no refill
  };
  PacedSender2 pacer(t);
  pacer.SetPacingRates(750000, 300000);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.sent > 0) pacer.OnPacketSent(s.now, s.sent);
    pacer.SetCongestionWindow(s.window);
    pacer.UpdateOutstandingData(s.outstanding);
    EXPECT_EQ(pacer.Process(s.now), s.answer) << "step " << i;
    EXPECT_EQ(pacer.media_budget().balance(), s.balance) << "step " << i;
  }
}

TEST(PacedSender2Test, ZeroRateNeverDividesAndBlocks) {
  PacedSender2 pacer(0);
  pacer.SetPacingRates(0, 0);
  EXPECT_EQ(pacer.Process(100), 5);
  EXPECT_EQ(pacer.media_budget().max_bytes_in_budget(), 0);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
