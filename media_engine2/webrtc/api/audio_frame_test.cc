#include "media_engine2/webrtc/api/audio_frame.h"

#include <cstring>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

class AudioFrameDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

std::vector<int16_t> Ramp(size_t n) {
  std::vector<int16_t> samples(n);
  for (size_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(i + 1);
  return samples;
}

TEST(AudioFrameTest, NewFrameIsMutedWithDefaults) {
  AudioFrame frame;
  EXPECT_TRUE(frame.IsMuted());
  EXPECT_EQ(frame.elapsed_time_ms_, -1);
  EXPECT_EQ(frame.ntp_time_ms_, -1);
  EXPECT_EQ(frame.speech_type_, AudioFrame::kUndefined);
  EXPECT_EQ(frame.vad_activity_, AudioFrame::kVadUnknown);
  EXPECT_EQ(frame.ElapsedProfileTimeMs(), -1);
  frame.UpdateProfileTime();
  EXPECT_GE(frame.ElapsedProfileTimeMs(), 0);
}

TEST(AudioFrameTest, FillCopiesSamplesOrMutes) {
  AudioFrame frame;
  const std::vector<int16_t> samples = Ramp(960);
  frame.Fill(48000, samples.data(), 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive,
             2);
  EXPECT_FALSE(frame.IsMuted());
  EXPECT_EQ(frame.timestamp_, 48000u);
  EXPECT_EQ(frame.samples_per_channel_, 480u);
  EXPECT_EQ(frame.num_channels_, 2u);
  EXPECT_EQ(memcmp(frame.ReadSamples(), samples.data(), 960 * sizeof(int16_t)), 0);

  // Muting through Fill leaves the buffer alone but reads as zeros.
  frame.Fill(48480, nullptr, 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadPassive, 2);
  EXPECT_TRUE(frame.IsMuted());
  for (size_t i = 0; i < AudioFrame::kMaxDataSizeSamples; ++i) {
    ASSERT_EQ(frame.ReadSamples()[i], 0) << i;
  }
  // Writing unmutes and clears the whole buffer first.
  int16_t* writable = frame.WritableSamples();
  EXPECT_FALSE(frame.IsMuted());
  for (size_t i = 0; i < AudioFrame::kMaxDataSizeSamples; ++i) ASSERT_EQ(writable[i], 0) << i;
}

TEST(AudioFrameTest, AssignFromMutedSourceKeepsOwnSamples) {
  const std::vector<int16_t> samples = Ramp(160);
  AudioFrame destination;
  destination.Fill(1, samples.data(), 160, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive,
                   1);
  AudioFrame source;
  source.Fill(2, nullptr, 160, 16000, AudioFrame::kCNG, AudioFrame::kVadPassive, 1);
  source.ntp_time_ms_ = 1234;
  source.UpdateProfileTime();
  destination.AssignFrom(source);
  EXPECT_TRUE(destination.IsMuted());
  EXPECT_EQ(destination.timestamp_, 2u);
  EXPECT_EQ(destination.ntp_time_ms_, 1234);
  EXPECT_EQ(destination.speech_type_, AudioFrame::kCNG);
  EXPECT_EQ(destination.profile_timestamp_ms_, 0);  // not copied
  EXPECT_EQ(destination.ReadSamples()[0], 0);
  destination.AssignFrom(destination);  // self-assignment changes nothing
  EXPECT_TRUE(destination.IsMuted());
  EXPECT_EQ(destination.timestamp_, 2u);

  AudioFrame loud;
  loud.Fill(3, samples.data(), 160, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
  AudioFrame copy;
  copy.AssignFrom(loud);
  EXPECT_FALSE(copy.IsMuted());
  EXPECT_EQ(memcmp(copy.ReadSamples(), samples.data(), 160 * sizeof(int16_t)), 0);
}

TEST(AudioFrameTest, ResetKeepingMuteLeavesTheFlag) {
  const std::vector<int16_t> samples = Ramp(10);
  AudioFrame frame;
  frame.Fill(9, samples.data(), 10, 8000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
  frame.ResetKeepingMute();
  EXPECT_FALSE(frame.IsMuted());
  EXPECT_EQ(frame.timestamp_, 0u);
  EXPECT_EQ(frame.sample_rate_hz_, 0);
  frame.ResetToDefaults();
  EXPECT_TRUE(frame.IsMuted());
  frame.SetMuted();
  EXPECT_TRUE(frame.IsMuted());
}

TEST_F(AudioFrameDeathTest, FillBeyondTheBufferIsFatal) {
  AudioFrame frame;
  const std::vector<int16_t> samples = Ramp(3842);
  EXPECT_DEATH(frame.Fill(0, samples.data(), 1921, 48000, AudioFrame::kNormalSpeech,
                          AudioFrame::kVadActive, 2),
               "length <= kMaxDataSizeSamples \\(3842 vs\\. 3840\\)");
}

}  // namespace
}  // namespace webrtc
