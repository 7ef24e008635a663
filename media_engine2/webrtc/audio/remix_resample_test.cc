#include "media_engine2/webrtc/audio/remix_resample.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using ::qovix::testing::RtcLogLines;

std::vector<int16_t> Tone(int rate, size_t channels, size_t first, size_t count, double hz) {
  std::vector<int16_t> samples;
  for (size_t i = first; i < first + count; ++i) {
    const int16_t value =
        static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * hz * i / rate)));
    for (size_t c = 0; c < channels; ++c) samples.push_back(value);
  }
  return samples;
}

TEST(RemixAndResampleTest, StereoCdRateToMonoWideband) {
  PushResampler<int16_t> resampler;
  AudioFrame frame;
  std::vector<int16_t> output;
  for (size_t block = 0; block < 20; ++block) {
    frame.num_channels_ = 1;
    frame.sample_rate_hz_ = 16000;
    const std::vector<int16_t> source = Tone(44100, 2, 441 * block, 441, 500);
    RemixAndResample(source.data(), 441, 2, 44100, &resampler, &frame);
    ASSERT_EQ(frame.samples_per_channel_, 160u);
    ASSERT_EQ(frame.num_channels_, 1u);
    ASSERT_FALSE(frame.IsMuted());
    output.insert(output.end(), frame.ReadSamples(), frame.ReadSamples() + 160);
  }
  // Past the resampler's delay the output is the tone at the new rate: its
  // peak matches the source's.
  int peak = 0;
  for (size_t i = 800; i < output.size(); ++i) peak = std::max(peak, std::abs(int{output[i]}));
  EXPECT_NEAR(peak, 10000, 600);
}

TEST(RemixAndResampleTest, MonoToStereoGivesEqualChannelsAndFrameTimes) {
  PushResampler<int16_t> resampler;
  AudioFrame source;
  const std::vector<int16_t> samples = Tone(48000, 1, 0, 480, 1000);
  source.Fill(1234, samples.data(), 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive,
              1);
  source.elapsed_time_ms_ = 55;
  source.ntp_time_ms_ = 66;
  AudioFrame target;
  target.num_channels_ = 2;
  target.sample_rate_hz_ = 32000;
  RemixAndResample(source, &resampler, &target);
  ASSERT_EQ(target.num_channels_, 2u);
  ASSERT_EQ(target.samples_per_channel_, 320u);
  EXPECT_EQ(target.timestamp_, 1234u);
  EXPECT_EQ(target.elapsed_time_ms_, 55);
  EXPECT_EQ(target.ntp_time_ms_, 66);
  const int16_t* out = target.ReadSamples();
  bool any_sound = false;
  for (size_t i = 0; i < 320; ++i) {
    EXPECT_EQ(out[2 * i], out[2 * i + 1]);
    any_sound = any_sound || out[2 * i] != 0;
  }
  EXPECT_TRUE(any_sound);
}

TEST(RemixAndResampleTest, RefusalsMuteTheTarget) {
  RtcLogLines log(rtc::LS_ERROR);
  PushResampler<int16_t> resampler;
  AudioFrame frame;
  frame.num_channels_ = 1;
  frame.sample_rate_hz_ = 16000;
  std::vector<int16_t> source(32, 100);
  // 3200 Hz blocks are too short for the resampler.
  RemixAndResample(source.data(), 32, 1, 3200, &resampler, &frame);
  EXPECT_TRUE(frame.IsMuted());
  EXPECT_EQ(frame.samples_per_channel_, 160u);
  EXPECT_EQ(log.count("InitializeIfNeeded failed: sample_rate_hz = 3200, "
                      "dst_frame->sample_rate_hz_ = 16000, audio_ptr_num_channels = 1"),
            1);
  // A block that is not 10 ms.
  source.assign(500, 100);
  RemixAndResample(source.data(), 500, 1, 48000, &resampler, &frame);
  EXPECT_TRUE(frame.IsMuted());
  EXPECT_EQ(log.count("Resample failed"), 1);
  // More samples than a frame holds never get past the frame's buffer.
  std::vector<int16_t> big(4 * 4000, 1);
  RemixAndResample(big.data(), 4000, 4, 400000, &resampler, &frame);
  EXPECT_TRUE(frame.IsMuted());
}

}  // namespace
}  // namespace webrtc
