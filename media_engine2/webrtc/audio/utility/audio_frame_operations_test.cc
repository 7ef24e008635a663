#include "media_engine2/webrtc/audio/utility/audio_frame_operations.h"

#include <cmath>
#include <limits>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

// A frame of `samples_per_channel` x `channels` samples from `fill(index)`.
template <typename Fill>
void SetFrame(AudioFrame* frame, size_t samples_per_channel, size_t channels, Fill fill) {
  std::vector<int16_t> samples(samples_per_channel * channels);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = fill(i);
  frame->Fill(0, samples.data(), samples_per_channel, 48000, AudioFrame::kNormalSpeech,
              AudioFrame::kVadActive, channels);
}

TEST(AudioFrameOperationsTest, MonoAndStereo) {
  AudioFrame frame;
  SetFrame(&frame, 960, 1, [](size_t i) { return static_cast<int16_t>(i); });
  ASSERT_EQ(AudioFrameOperations::MonoToStereo(&frame), 0);
  EXPECT_EQ(frame.num_channels_, 2u);
  EXPECT_EQ(frame.ReadSamples()[2 * 959], 959);
  EXPECT_EQ(frame.ReadSamples()[2 * 959 + 1], 959);
  EXPECT_EQ(AudioFrameOperations::MonoToStereo(&frame), -1);  // already stereo

  SetFrame(&frame, 1920, 1, [](size_t) { return int16_t{1}; });
  EXPECT_EQ(AudioFrameOperations::MonoToStereo(&frame), -1);  // 2 x 1920 is not below 3840
  EXPECT_EQ(frame.num_channels_, 1u);

  AudioFrame muted;
  SetFrame(&muted, 480, 1, [](size_t) { return int16_t{5}; });
  muted.SetMuted();
  ASSERT_EQ(AudioFrameOperations::MonoToStereo(&muted), 0);
  EXPECT_TRUE(muted.IsMuted());
  EXPECT_EQ(muted.num_channels_, 2u);

  SetFrame(&frame, 2, 2,
           [](size_t i) { return static_cast<int16_t>(i == 0 ? -1 : (i == 1 ? 0 : 7)); });
  ASSERT_EQ(AudioFrameOperations::StereoToMono(&frame), 0);
  EXPECT_EQ(frame.num_channels_, 1u);
  EXPECT_EQ(frame.ReadSamples()[0], -1);  // (-1 + 0) >> 1 rounds down
  EXPECT_EQ(frame.ReadSamples()[1], 7);
  EXPECT_EQ(AudioFrameOperations::StereoToMono(&frame), -1);

  const int16_t pairs[4] = {32767, 32767, -32768, -32768};
  int16_t mono[2];
  AudioFrameOperations::StereoToMono(pairs, 2, mono);
  EXPECT_EQ(mono[0], 32767);
  EXPECT_EQ(mono[1], -32768);
}

TEST(AudioFrameOperationsTest, DownmixChannels) {
  struct Case {
    size_t src_channels;
    size_t dst_channels;
    std::vector<int16_t> src;  // one frame
    std::vector<int16_t> dst;
  };
  const Case cases[] = {
      {2, 1, {300, 900}, {699}},  // 0.333 x 300 + 0.666 x 900 + 0.5 = 699.8
      {2, 1, {900, 300}, {500}},          {4, 2, {1, 2, -3, -4}, {1, -4}},
      {4, 1, {1, 2, 3, -10}, {-1}},                               // -4 >> 2
      {6, 1, {6, 6, 6, 6, 6, -1}, {4}},                           // 29 / 6 truncated
      {6, 2, {1, 2, 3, 4, 5, 6}, {1, 2}}, {1, 2, {5}, {77, 77}},  // not a downmix: nothing written
      {3, 3, {1, 2, 3}, {77, 77, 77}},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> dst(c.dst.size(), 77);
    AudioFrameOperations::DownmixChannels(c.src.data(), c.src_channels, 1, c.dst_channels,
                                          dst.data());
    EXPECT_EQ(dst, c.dst) << c.src_channels << " -> " << c.dst_channels;
  }
}

TEST(AudioFrameOperationsTest, SwapStereoChannels) {
  AudioFrame frame;
  SetFrame(&frame, 3, 2, [](size_t i) { return static_cast<int16_t>(i); });
  AudioFrameOperations::SwapStereoChannels(&frame);
  EXPECT_EQ(std::vector<int16_t>(frame.ReadSamples(), frame.ReadSamples() + 6),
            (std::vector<int16_t>{1, 0, 3, 2, 5, 4}));
  frame.SetMuted();
  AudioFrameOperations::SwapStereoChannels(&frame);
  EXPECT_TRUE(frame.IsMuted());
}

TEST(AudioFrameOperationsTest, MuteFades) {
  // Fade in over a 10 ms frame at 48 kHz: 128 samples per channel.
  AudioFrame frame;
  SetFrame(&frame, 480, 2, [](size_t) { return int16_t{12800}; });
  AudioFrameOperations::Mute(&frame, true, false);
  const int16_t* data = frame.ReadSamples();
  EXPECT_EQ(data[0], 100);  // 12800 / 128
  EXPECT_EQ(data[1], 100);  // each channel has its own ramp
  EXPECT_EQ(data[2 * 63], 6400);
  EXPECT_EQ(data[2 * 127], 12800);
  for (size_t i = 2 * 128; i < 960; ++i) ASSERT_EQ(data[i], 12800) << i;
  EXPECT_FALSE(frame.IsMuted());

  // Fade out: the last 128 samples fall, the last one reaches 0.
  SetFrame(&frame, 480, 1, [](size_t) { return int16_t{-12800}; });
  AudioFrameOperations::Mute(&frame, false, true);
  data = frame.ReadSamples();
  EXPECT_EQ(data[351], -12800);
  EXPECT_EQ(data[352], -12700);
  EXPECT_EQ(data[479], 0);

  // Short frames fade over their whole length.
  SetFrame(&frame, 4, 1, [](size_t) { return int16_t{1000}; });
  AudioFrameOperations::Mute(&frame, true, false);
  EXPECT_EQ(std::vector<int16_t>(frame.ReadSamples(), frame.ReadSamples() + 4),
            (std::vector<int16_t>{250, 500, 750, 1000}));

  // Neither muted: untouched; both: muted; a muted frame is not faded.
  SetFrame(&frame, 160, 1, [](size_t) { return int16_t{42}; });
  AudioFrameOperations::Mute(&frame, false, false);
  EXPECT_EQ(frame.ReadSamples()[0], 42);
  AudioFrameOperations::Mute(&frame, true, true);
  EXPECT_TRUE(frame.IsMuted());
  AudioFrameOperations::Mute(&frame, true, false);
  EXPECT_TRUE(frame.IsMuted());
  SetFrame(&frame, 160, 1, [](size_t) { return int16_t{42}; });
  AudioFrameOperations::Mute(&frame);
  EXPECT_TRUE(frame.IsMuted());
}

TEST(AudioFrameOperationsTest, ScaleWithSaturation) {
  AudioFrame frame;
  SetFrame(&frame, 2, 1, [](size_t i) { return static_cast<int16_t>(i == 0 ? 20000 : -20000); });
  ASSERT_EQ(AudioFrameOperations::ScaleWithSat(2.0f, &frame), 0);
  EXPECT_EQ(frame.ReadSamples()[0], 32767);
  EXPECT_EQ(frame.ReadSamples()[1], -32768);

  SetFrame(&frame, 2, 1, [](size_t i) { return static_cast<int16_t>(i == 0 ? 7 : -7); });
  ASSERT_EQ(AudioFrameOperations::ScaleWithSat(0.5f, &frame), 0);
  EXPECT_EQ(frame.ReadSamples()[0], 3);  // toward zero
  EXPECT_EQ(frame.ReadSamples()[1], -3);

  // Not a number: refused, frame unchanged.
  EXPECT_EQ(AudioFrameOperations::ScaleWithSat(std::numeric_limits<float>::quiet_NaN(), &frame),
            -1);
  EXPECT_EQ(frame.ReadSamples()[0], 3);
  // Infinity saturates; a zero sample stays zero.
  SetFrame(&frame, 2, 1, [](size_t i) { return static_cast<int16_t>(i == 0 ? 0 : -1); });
  ASSERT_EQ(AudioFrameOperations::ScaleWithSat(std::numeric_limits<float>::infinity(), &frame), 0);
  EXPECT_EQ(frame.ReadSamples()[0], 0);
  EXPECT_EQ(frame.ReadSamples()[1], -32768);

  frame.SetMuted();
  EXPECT_EQ(AudioFrameOperations::ScaleWithSat(2.0f, &frame), 0);
  EXPECT_TRUE(frame.IsMuted());

  // A frame whose counts overrun its buffer is refused.
  SetFrame(&frame, 2, 1, [](size_t) { return int16_t{1}; });
  frame.samples_per_channel_ = AudioFrame::kMaxDataSizeSamples;
  frame.num_channels_ = 2;
  EXPECT_EQ(AudioFrameOperations::ScaleWithSat(2.0f, &frame), -1);
}

}  // namespace
}  // namespace webrtc
