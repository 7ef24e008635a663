// The frame dropper's bucket: spreading large frames, the drop patterns, the
// rate changes, and a loop that keeps an oversized encoder at its target.
#include "media_engine2/webrtc/modules/video_coding/utility/frame_dropper.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

// Runs `frames` DropFrame calls and writes "D" for a drop, "E" for an encode.
std::string Pattern(FrameDropper* dropper, int frames) {
  std::string out;
  for (int i = 0; i < frames; ++i) out += dropper->DropFrame() ? "D" : "E";
  return out;
}

TEST(FrameDropperTest, FreshDropperEncodesEverything) {
  FrameDropper dropper;
  EXPECT_EQ(Pattern(&dropper, 10), "EEEEEEEEEE");
  EXPECT_EQ(dropper.accumulator_max_kbits(), 150.0f);
}

struct PatternCase {
  const char* name;
  float ratio;
  float frame_rate;
  const char* expected;
};

TEST(FrameDropperTest, DropPatterns) {
  const std::vector<PatternCase> cases = {
      // min(30 * 4, 1 / 0.25 - 1) = 3 drops, then one encode.
      {"ratio_075", 0.75f, 30, "DDDEDDDEDDDE"},
      // One drop, then three encodes.
      {"ratio_025", 0.25f, 30, "DEEEDEEEDEEE"},
      {"ratio_05", 0.5f, 30, "DEDEDEDE"},
      // The run of drops never lasts longer than 4 s of frames: at 1 fps
      // that is 4 frames, even with a ratio asking for 24.
      {"capped_run", 0.96f, 1, "DDDDEDDDDE"},
      {"zero", 0.0f, 30, "EEEE"},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.name);
    FrameDropper dropper;
    dropper.SetRates(300, c.frame_rate);
    dropper.SetDropRatioForTesting(c.ratio);
    EXPECT_EQ(Pattern(&dropper, static_cast<int>(std::string(c.expected).size())), c.expected);
    dropper.Enable(false);
    EXPECT_EQ(Pattern(&dropper, 4), "EEEE");
  }
}

TEST(FrameDropperTest, LargeFramesAreSpread) {
  FrameDropper dropper;
  // 15000 bytes = 120 kbit over the default 15 frames.
  dropper.Fill(15000, false);
  EXPECT_EQ(dropper.accumulator_kbits(), 0.0f);
  EXPECT_EQ(dropper.large_frame_accumulation_count(), 15);
  EXPECT_FLOAT_EQ(dropper.large_frame_accumulation_chunk_size(), 8.0f);

  // Each leak at 30 fps takes 10 kbit minus the 8 kbit chunk.
  dropper.Fill(2500, true);  // 20 kbit, poured in at once: the first delta
  EXPECT_FLOAT_EQ(dropper.accumulator_kbits(), 20.0f);
  dropper.Leak(30);
  EXPECT_FLOAT_EQ(dropper.accumulator_kbits(), 18.0f);
  EXPECT_EQ(dropper.large_frame_accumulation_count(), 14);

  // A delta frame over three times the average is not spread while another
  // spread runs: it goes in whole.
  dropper.Fill(10000, true);  // 80 kbit
  EXPECT_FLOAT_EQ(dropper.accumulator_kbits(), 98.0f);
  for (int i = 0; i < 14; ++i) dropper.Leak(30);
  EXPECT_EQ(dropper.large_frame_accumulation_count(), 0);
  // Now the leaks widened the spread to max(0.5 * 30, 5) = 15 frames, and a
  // large delta is spread.
  const float before = dropper.accumulator_kbits();
  dropper.Fill(30000, true);  // 240 kbit
  EXPECT_EQ(dropper.accumulator_kbits(), before);
  EXPECT_EQ(dropper.large_frame_accumulation_count(), 15);
  EXPECT_FLOAT_EQ(dropper.large_frame_accumulation_chunk_size(), 16.0f);
}

TEST(FrameDropperTest, LeakAndRates) {
  FrameDropper dropper;
  dropper.Fill(25000, true);  // 200 kbit, no average yet: in whole
  ASSERT_FLOAT_EQ(dropper.accumulator_kbits(), 200.0f);
  dropper.Leak(0);  // no frame rate: nothing changes
  EXPECT_FLOAT_EQ(dropper.accumulator_kbits(), 200.0f);
  EXPECT_EQ(dropper.drop_ratio(), 0.0f);

  // A lower rate scales the bucket down with the target; the 3 s cap
  // (300 kbit) does not bite.
  dropper.SetRates(100, 30);
  EXPECT_NEAR(dropper.accumulator_kbits(), 66.67f, 0.01f);
  EXPECT_FLOAT_EQ(dropper.accumulator_max_kbits(), 50.0f);

  // A bucket over its maximum raises the ratio and drops the next frame.
  dropper.Leak(30);
  EXPECT_GT(dropper.drop_ratio(), 0.0f);
  EXPECT_TRUE(dropper.DropFrame());

  // The bucket is capped at 3 s of the target (the first huge frame starts
  // a spread, the second goes in whole).
  dropper.Fill(1000000, true);
  dropper.Fill(1000000, true);
  EXPECT_FLOAT_EQ(dropper.accumulator_kbits(), 300.0f);

  // Raising the rate does not scale the bucket.
  dropper.SetRates(400, 30);
  EXPECT_FLOAT_EQ(dropper.accumulator_kbits(), 300.0f);
  dropper.Reset();
  EXPECT_EQ(dropper.accumulator_kbits(), 0.0f);
  EXPECT_FALSE(dropper.DropFrame());
}

// An encoder making frames twice its budget: the dropper keeps the output
// near the target by dropping about every other frame.
TEST(FrameDropperTest, KeepsAnOversizedEncoderNearItsTarget) {
  FrameDropper dropper;
  dropper.SetRates(300, 30);  // 10 kbit per frame
  int encoded = 0;
  for (int i = 0; i < 600; ++i) {
    dropper.Leak(30);
    if (dropper.DropFrame()) continue;
    dropper.Fill(2500, true);  // 20 kbit
    if (i >= 300) ++encoded;
  }
  // 300 frames = 10 s = 3000 kbit of budget = 150 frames of 20 kbit.
  EXPECT_GT(encoded, 120);
  EXPECT_LT(encoded, 180);
}

}  // namespace
}  // namespace webrtc
