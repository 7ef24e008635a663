#include "media_engine2/webrtc/modules/audio_mixer/frame_combiner.h"

#include <gtest/gtest.h>

#include <vector>

namespace webrtc {
namespace {

void FillConstant(AudioFrame* frame, size_t channels, std::vector<int16_t> per_channel) {
  std::vector<int16_t> samples;
  for (size_t i = 0; i < 480; ++i) {
    for (size_t ch = 0; ch < channels; ++ch) samples.push_back(per_channel[ch]);
  }
  frame->Fill(0, samples.data(), 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive,
              channels);
}

TEST(FrameCombinerTest, FramesAreBroughtToTheOutputChannelsAndSummedWithRounding) {
  struct Case {
    const char* what;
    size_t out_channels;
    std::vector<int16_t> mono;
    std::vector<int16_t> stereo;
    std::vector<int16_t> expected;
  };
  const Case cases[] = {
      {"mono duplicated into stereo", 2, {100}, {10, -20}, {110, 80}},
      {"stereo down-mixed into mono", 1, {100}, {11, 20}, {115}},
      {"negative sum", 1, {-30000}, {-5000, -5001}, {-32768}},
      {"positive clamp", 2, {20000}, {20000, 12766}, {32767, 32766}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameCombiner combiner(false);
    AudioFrame mono, stereo, out;
    FillConstant(&mono, 1, c.mono);
    FillConstant(&stereo, 2, c.stereo);
    combiner.Combine({&mono, &stereo}, c.out_channels, 48000, 2, &out);
    ASSERT_EQ(c.out_channels, out.num_channels_);
    ASSERT_FALSE(out.IsMuted());
    for (size_t i = 0; i < 480; ++i) {
      for (size_t ch = 0; ch < c.out_channels; ++ch) {
        ASSERT_EQ(c.expected[ch], out.ReadSamples()[i * c.out_channels + ch]) << i;
      }
    }
  }
}

TEST(FrameCombinerTest, SingleStreamIsCopiedAndEmptyListIsMuted) {
  FrameCombiner combiner(true);
  AudioFrame loud, out;
  FillConstant(&loud, 1, {32000});
  loud.timestamp_ = 99;
  // One stream: copied as it is, the limiter does not touch it.
  combiner.Combine({&loud}, 1, 48000, 1, &out);
  EXPECT_EQ(32000, out.ReadSamples()[479]);
  EXPECT_EQ(99u, out.timestamp_);
  combiner.Combine({}, 1, 48000, 0, &out);
  EXPECT_TRUE(out.IsMuted());
  EXPECT_EQ(-1, out.elapsed_time_ms_);
}

}  // namespace
}  // namespace webrtc
