#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/audio_processing_config.h"

namespace webrtc {
namespace {

void FillFrame(AudioFrame* frame, int rate, size_t channels, const std::vector<int16_t>& pattern) {
  frame->sample_rate_hz_ = rate;
  frame->num_channels_ = channels;
  frame->samples_per_channel_ = static_cast<size_t>(rate / 100);
  int16_t* samples = frame->WritableSamples();
  for (size_t i = 0; i < frame->samples_per_channel_ * channels; ++i) {
    samples[i] = pattern[i % pattern.size()];
  }
}

TEST(AudioBufferTest, SixteenKilohertzHasOneBandAndBandsAreTheFullBand) {
  AudioBuffer buffer(160, 1, 160, 1, 160);
  EXPECT_EQ(buffer.BandCount(), 1u);
  EXPECT_EQ(buffer.FramesPerBand(), 160u);
  AudioFrame frame;
  FillFrame(&frame, 16000, 1, {5, -7});
  buffer.DeinterleaveFrom(&frame);
  EXPECT_EQ(buffer.MutableBands16(0)[0], buffer.MutableChannels16()[0]);
  EXPECT_EQ(buffer.Bands16(0)[0][1], -7);
}

TEST(AudioBufferTest, BandCountsFollowTheProcessingRate) {
  const struct {
    size_t frames;
    size_t bands;
  } kCases[] = {{80, 1}, {160, 1}, {320, 2}, {480, 3}};
  for (const auto& c : kCases) {
    AudioBuffer buffer(c.frames, 1, c.frames, 1, c.frames);
    EXPECT_EQ(buffer.BandCount(), c.bands) << c.frames;
    EXPECT_EQ(buffer.FramesPerBand(), c.frames / c.bands) << c.frames;
  }
}

TEST(AudioBufferTest, StereoToMonoDownmixes) {
  AudioBuffer buffer(160, 2, 160, 1, 160);
  AudioFrame frame;
  // Pairs (3, 4) and (-3, -4): the integer mean truncates toward zero.
  FillFrame(&frame, 16000, 2, {3, 4, -3, -4});
  buffer.DeinterleaveFrom(&frame);
  EXPECT_EQ(buffer.Channels16()[0][0], 3);
  EXPECT_EQ(buffer.Channels16()[0][1], -3);

  std::vector<float> left(160, 0.5f), right(160, 0.25f);
  const float* planes[] = {left.data(), right.data()};
  buffer.CopyFrom(planes, StreamConfig(16000, 2));
  EXPECT_FLOAT_EQ(buffer.ChannelsFloat()[0][10], 0.375f * 32767.0f);
}

TEST(AudioBufferTest, MonoBufferInterleavesEachSampleIntoEveryChannel) {
  AudioBuffer buffer(160, 1, 160, 1, 160);
  AudioFrame in;
  FillFrame(&in, 16000, 1, {1, 2, 3});
  buffer.DeinterleaveFrom(&in);
  AudioFrame out;
  FillFrame(&out, 16000, 2, {0});
  buffer.InterleaveTo(&out, true);
  const int16_t* samples = out.ReadSamples();
  for (size_t i = 0; i < 160; ++i) {
    EXPECT_EQ(samples[2 * i], static_cast<int16_t>(1 + i % 3));
    EXPECT_EQ(samples[2 * i + 1], samples[2 * i]);
  }
}

TEST(AudioBufferTest, InterleaveWithoutChangeWritesOnlyTheActivity) {
  AudioBuffer buffer(160, 1, 160, 1, 160);
  AudioFrame frame;
  FillFrame(&frame, 16000, 1, {9});
  frame.vad_activity_ = AudioFrame::kVadActive;
  buffer.DeinterleaveFrom(&frame);
  EXPECT_EQ(buffer.Activity(), AudioFrame::kVadActive);
  buffer.MutableChannels16()[0][0] = 1000;
  buffer.SetActivity(AudioFrame::kVadPassive);
  buffer.InterleaveTo(&frame, false);
  EXPECT_EQ(frame.ReadSamples()[0], 9);
  EXPECT_EQ(frame.vad_activity_, AudioFrame::kVadPassive);
  // A new frame starts undecided.
  buffer.DeinterleaveFrom(&frame);
  EXPECT_EQ(buffer.Activity(), AudioFrame::kVadPassive);
  std::vector<float> plane(160, 0.0f);
  const float* planes[] = {plane.data()};
  buffer.CopyFrom(planes, StreamConfig(16000, 1));
  EXPECT_EQ(buffer.Activity(), AudioFrame::kVadUnknown);
}

TEST(AudioBufferTest, LoweredChannelCountCopiesChannelZeroIntoEveryOutputPlane) {
  AudioBuffer buffer(160, 2, 160, 2, 160);
  std::vector<float> left(160, 0.5f), right(160, -0.5f);
  const float* in[] = {left.data(), right.data()};
  buffer.CopyFrom(in, StreamConfig(16000, 2));
  buffer.SetChannelCount(1);
  std::vector<float> out_left(160), out_right(160);
  float* out[] = {out_left.data(), out_right.data()};
  buffer.CopyTo(StreamConfig(16000, 2), out);
  EXPECT_FLOAT_EQ(out_left[7], 0.5f);
  EXPECT_FLOAT_EQ(out_right[7], 0.5f);
  // The next frame holds both channels again.
  buffer.CopyFrom(in, StreamConfig(16000, 2));
  EXPECT_EQ(buffer.ChannelCount(), 2u);
}

TEST(AudioBufferTest, LowBandReferenceExistsOnlyAfterSavingInTheFrame) {
  AudioBuffer buffer(320, 2, 320, 2, 320);
  AudioFrame frame;
  FillFrame(&frame, 32000, 2, {100, -100, 200, -200});
  buffer.DeinterleaveFrom(&frame);
  buffer.SplitBands();
  EXPECT_EQ(buffer.LowBandReference(0), nullptr);
  buffer.SaveLowBandReference();
  ASSERT_NE(buffer.LowBandReference(1), nullptr);
  EXPECT_EQ(buffer.LowBandReference(1)[5], buffer.Bands16(1)[0][5]);
  buffer.DeinterleaveFrom(&frame);
  EXPECT_EQ(buffer.LowBandReference(0), nullptr);
}

TEST(AudioBufferTest, MixedLowBandIsTheTruncatedMeanOfTheChannels) {
  AudioBuffer buffer(160, 2, 160, 2, 160);
  AudioFrame frame;
  FillFrame(&frame, 16000, 2, {3, 4, -3, -4});
  buffer.DeinterleaveFrom(&frame);
  const int16_t* mixed = buffer.MixedLowBand();
  EXPECT_EQ(mixed[0], 3);
  EXPECT_EQ(mixed[1], -3);
  buffer.MutableChannels16()[0][0] = 11;
  buffer.MutableChannels16()[1][0] = 13;
  EXPECT_EQ(buffer.MixedLowBand()[0], 12);
}

// A 1 kHz tone through split and merge at 32 and 48 kHz comes back close to
// itself (after the filter bank's delay), and a resampled round trip at
// 44.1 kHz keeps its level.
TEST(AudioBufferTest, SplitMergeAndResamplingKeepATone) {
  for (int rate : {32000, 48000}) {
    const size_t frames = static_cast<size_t>(rate / 100);
    AudioBuffer buffer(frames, 1, frames, 1, frames);
    std::vector<float> plane(frames), out(frames);
    double energy_in = 0, energy_out = 0;
    for (int block = 0; block < 20; ++block) {
      for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(block * frames + i) / rate;
        plane[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * t));
      }
      const float* in[] = {plane.data()};
      buffer.CopyFrom(in, StreamConfig(rate, 1));
      buffer.SplitBands();
      buffer.MergeBands();
      float* o[] = {out.data()};
      buffer.CopyTo(StreamConfig(rate, 1), o);
      if (block >= 10) {
        for (size_t i = 0; i < frames; ++i) {
          energy_in += plane[i] * plane[i];
          energy_out += out[i] * out[i];
        }
      }
    }
    EXPECT_NEAR(energy_out / energy_in, 1.0, 0.1) << rate;
  }
  AudioBuffer buffer(441, 1, 480, 1, 441);
  std::vector<float> plane(441), out(441);
  double energy_in = 0, energy_out = 0;
  for (int block = 0; block < 20; ++block) {
    for (size_t i = 0; i < 441; ++i) {
      const double t = static_cast<double>(block * 441 + i) / 44100;
      plane[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * t));
    }
    const float* in[] = {plane.data()};
    buffer.CopyFrom(in, StreamConfig(44100, 1));
    EXPECT_EQ(buffer.FrameCount(), 480u);
    float* o[] = {out.data()};
    buffer.CopyTo(StreamConfig(44100, 1), o);
    if (block >= 10) {
      for (size_t i = 0; i < 441; ++i) {
        energy_in += plane[i] * plane[i];
        energy_out += out[i] * out[i];
      }
    }
  }
  EXPECT_NEAR(energy_out / energy_in, 1.0, 0.1);
}

}  // namespace
}  // namespace webrtc
