#include "media_engine2/webrtc/audio/audio_level.h"

#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

AudioFrame FrameWithPeak(int16_t peak) {
  AudioFrame frame;
  std::vector<int16_t> samples(160, 0);
  samples[77] = peak;
  frame.Fill(0, samples.data(), 80, 8000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 2);
  return frame;
}

TEST(AudioLevelTest, RefreshesOnEveryEleventhFrameAndCarriesAQuarter) {
  AudioLevel level;
  level.ComputeLevel(FrameWithPeak(1000), 0.01);
  for (int i = 0; i < 9; ++i) {
    level.ComputeLevel(FrameWithPeak(0), 0.01);
    EXPECT_EQ(level.Level(), 0);
  }
  level.ComputeLevel(FrameWithPeak(0), 0.01);  // the 11th frame
  EXPECT_EQ(level.Level(), 1000);
  const double energy = (1000.0 / 32767) * (1000.0 / 32767) * 0.01;
  EXPECT_DOUBLE_EQ(level.TotalEnergy(), energy);
  EXPECT_DOUBLE_EQ(level.TotalDuration(), 0.11);

  for (int i = 0; i < 10; ++i) level.ComputeLevel(FrameWithPeak(0), 0.01);
  EXPECT_EQ(level.Level(), 1000);
  level.ComputeLevel(FrameWithPeak(0), 0.01);
  EXPECT_EQ(level.Level(), 250);  // the quarter carried over

  level.Clear();
  EXPECT_EQ(level.Level(), 0);
  EXPECT_DOUBLE_EQ(level.TotalDuration(), 0.22);  // totals stay
  EXPECT_GT(level.TotalEnergy(), energy);
}

TEST(AudioLevelTest, MutedFramesAndFullScale) {
  AudioLevel level;
  AudioFrame muted = FrameWithPeak(30000);
  muted.SetMuted();
  for (int i = 0; i < 11; ++i) level.ComputeLevel(muted, 0.01);
  EXPECT_EQ(level.Level(), 0);
  for (int i = 0; i < 11; ++i) level.ComputeLevel(FrameWithPeak(-32768), 0.01);
  EXPECT_EQ(level.Level(), 32767);
}

}  // namespace
}  // namespace webrtc
