// Typing detection from key presses during voice activity.
#include "media_engine2/qovix/modules/audio_processing/typing_detection.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

struct Step {
  bool key;
  bool voice;
  bool typing;  // expected report
};

TEST(TypingDetectionTest, ScriptedFrames) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      // Presses at frames 1 and 3 of a talk spurt: the penalty runs 99,
      // 198, 297 and 397 in frame 4, beyond 300, which reports typing; the
      // report clears in the next frame that counts no press.
      {"presses in a talk spurt",
       {{true, true, false},
        {false, true, false},
        {true, true, false},
        {false, true, true},
        {false, true, false}}},
      // A press counts in its own frame and the next, not the third: with
      // presses at frames 0 and 4 the penalty runs 99, 198, 197, 196, 296
      // and 395, so typing shows only in frame 5.
      {"type event delay",
       {{true, true, false},
        {false, true, false},
        {false, true, false},
        {false, true, false},
        {true, true, false},
        {false, true, true}}},
      // ...while pressing every frame reports at the fourth counted frame.
      {"period 1",
       {{true, true, false},
        {true, true, false},
        {true, true, false},
        {true, true, true},
        {true, true, true},
        {false, true, true},
        {false, true, false}}},
      // Presses during silence never add penalty.
      {"silence",
       {{true, false, false},
        {true, false, false},
        {true, false, false},
        {true, false, false},
        {true, false, false},
        {true, false, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TypingDetection typing;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(typing.Process(c.steps[i].key, c.steps[i].voice), c.steps[i].typing)
          << "frame " << i;
    }
  }
}

// A press after ten frames of continuous voice does not count.
TEST(TypingDetectionTest, LongVoiceRunIgnoresPresses) {
  TypingDetection typing;
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(typing.Process(false, true));
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(typing.Process(true, true)) << i;
  // A new talk spurt counts presses again.
  EXPECT_FALSE(typing.Process(false, false));
  bool reported = false;
  for (int i = 0; i < 5; ++i) reported = typing.Process(true, true) || reported;
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace webrtc
