#include "media_engine2/webrtc/audio/audio_fec_controller.h"

#include <gtest/gtest.h>

#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

constexpr uint32_t kMin = 10000;
constexpr uint32_t kMax = 64000;

int GroupN(uint8_t setting) { return setting & 0x0F; }
int GroupM(uint8_t setting) { return (setting >> 4) & 0x07; }

struct FirstUpdateCase {
  const char* what;
  uint32_t min_bps;
  uint32_t max_bps;
  uint32_t bitrate;
  uint8_t loss;
  int n;
  int m;
  uint32_t encoder_bps;
};

// The first update takes the loss as it comes, so each row is one decision.
TEST(AudioFecControllerTest, FirstUpdateChoosesGroupAndEncoderBitrate) {
  const FirstUpdateCase cases[] = {
      {"no loss: plain stream", kMin, kMax, 64000, 0, 1, 0, 52800},
      {"loss above 0.1: (2,1)", kMin, kMax, 64000, 40, 2, 1, 22400},
      {"loss above 0.3: (3,2)", kMin, kMax, 64000, 90, 3, 2, 12266},
      {"(3,2) under min walks list A to (4,3)", kMin, kMax, 40000, 90, 4, 3, 1200},
      {"loss above 0.5: (4,3) under min walks to (5,4)", kMin, kMax, 64000, 140, 5, 4, 4160},
      {"heavy loss keeps (5,4) whose need equals the bitrate", kMin, kMax, 64000, 200, 5, 4, 4160},
      {"heavy loss with need under the bitrate walks list B", 1000, kMax, 70001, 200, 4, 3, 8700},
      {"plain stream capped at max", kMin, kMax, 200000, 0, 1, 0, kMax},
      {"zero bitrate means the minimum", 20000, kMax, 0, 0, 1, 0, 8800},
      {"(2,1) under min walks list A to its first fit", 30000, kMax, 64000, 40, 5, 4, 4160},
      {"bitrate under the base overhead gives the minimum, not a wrapped value", kMin, kMax, 5000,
       90, 3, 2, kMin},
      {"bitrate under the plain overhead gives the minimum", kMin, kMax, 9000, 0, 1, 0, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedClock clock(1000000);
    AudioFecControllerImpl fec(&clock);
    ASSERT_EQ(0, fec.Init(c.min_bps, c.max_bps));
    EXPECT_EQ(c.encoder_bps, fec.Update(c.bitrate, c.loss));
    EXPECT_EQ(c.n, GroupN(fec.GetFecSetting()));
    EXPECT_EQ(c.m, GroupM(fec.GetFecSetting()));
  }
}

TEST(AudioFecControllerTest, StartsWithoutRedundancyAndRefusesInvertedLimits) {
  SimulatedClock clock(0);
  AudioFecControllerImpl fec(&clock);
  EXPECT_EQ(1, fec.GetFecSetting());
  ASSERT_EQ(0, fec.Init(kMin, kMax));
  EXPECT_EQ(-1, fec.Init(kMax, kMin));
  // The refused call left the earlier limits in place.
  EXPECT_EQ(52800u, fec.Update(64000, 0));
}

struct SmoothingCase {
  const char* what;
  uint8_t first_loss;
  int64_t gap_ms;
  uint8_t second_loss;
  uint8_t smoothed;
};

TEST(AudioFecControllerTest, LossIsSmoothedAtMostOncePerSecond) {
  const SmoothingCase cases[] = {
      {"within 1000 ms nothing changes", 200, 500, 0, 200},
      {"exactly 1000 ms is still within", 200, 1000, 0, 200},
      {"falling after 1001 ms: 7/8 old", 200, 1001, 0, 175},
      {"rising after 1001 ms: 5/8 old + 3/8 new", 0, 1001, 200, 75},
      {"equal stays", 80, 2000, 80, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedClock clock(5000000);
    AudioFecControllerImpl fec(&clock);
    ASSERT_EQ(0, fec.Init(kMin, kMax));
    fec.Update(64000, c.first_loss);
    EXPECT_EQ(c.first_loss, fec.smoothed_loss());
    clock.AdvanceTimeMilliseconds(c.gap_ms);
    fec.Update(64000, c.second_loss);
    EXPECT_EQ(c.smoothed, fec.smoothed_loss());
  }
}

TEST(AudioFecControllerTest, SmoothingStepRestartsTheInterval) {
  SimulatedClock clock(0);
  AudioFecControllerImpl fec(&clock);
  ASSERT_EQ(0, fec.Init(kMin, kMax));
  fec.Update(64000, 200);
  clock.AdvanceTimeMilliseconds(1500);
  fec.Update(64000, 0);  // 175
  clock.AdvanceTimeMilliseconds(600);
  fec.Update(64000, 0);  // 600 ms after the last step: unchanged
  EXPECT_EQ(175, fec.smoothed_loss());
  clock.AdvanceTimeMilliseconds(500);
  fec.Update(64000, 0);  // 1100 ms after it: trunc(7/8 x 175) = 153
  EXPECT_EQ(153, fec.smoothed_loss());
  // 153 / 256 is above 0.5: the base group is (4,3).
  EXPECT_EQ(5, GroupN(fec.GetFecSetting()));
}

// Without the controller, frames are repeated in as many later packets as
// keep a frame lost on every copy under 1 %; one repeat is given up only a
// fifth under the loss that asked for it.
TEST(FrameRepeatsTest, RepeatsFollowTheLossWithAMargin) {
  const struct {
    uint8_t loss;  // 1/256
    uint8_t current;
    uint8_t repeats;
  } cases[] = {
      {0, 0, 0},
      {2, 0, 0},
      {3, 0, 1},
      {25, 0, 1},
      {26, 0, 2},
      {55, 0, 2},
      {56, 0, 3},
      {255, 0, 3},
      // 20 % (51/256) from three repeats keeps them (a fifth under 21.5 %
      // is 17.2 %); 15 % gives one up.
      {51, 3, 3},
      {38, 3, 2},
      {22, 2, 2},
      {20, 2, 1},
      {3, 2, 1},
      {2, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameRepeatsForLoss(c.loss, c.current), c.repeats)
        << "loss " << static_cast<int>(c.loss) << " from " << static_cast<int>(c.current);
  }
  // As a repetition group: repeats + 1 packets, repeats redundant.
  EXPECT_EQ(FrameRepeatSetting(0), 0);
  EXPECT_EQ(FrameRepeatSetting(1), 0x12);
  EXPECT_EQ(FrameRepeatSetting(3), 0x34);
}

}  // namespace
}  // namespace webrtc
