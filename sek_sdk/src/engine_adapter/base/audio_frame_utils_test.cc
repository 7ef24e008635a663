#include "sek_sdk/src/engine_adapter/base/audio_frame_utils.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

TEST(AudioFormatCheckerTest, ChecksInOrder) {
  struct Case {
    size_t bytes, channels;
    int rate, expected;
  };
  const Case cases[] = {{6, 3, 7999, 1},  {2, 2, 48000, 2}, {2, 1, 8000, 0},  {4, 2, 48000, 0},
                        {2, 1, 7999, 4},  {2, 1, 48001, 4}, {4, 2, 44100, 0}, {4, 2, 44101, 4},
                        {6, 2, 48000, 2}, {2, 0, 16000, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(audio_format_checker(480, c.bytes, c.channels, c.rate), c.expected)
        << c.bytes << " " << c.channels << " " << c.rate;
  }
}

TEST(ConvertChannelsInPlaceTest, GrowsShrinksAndRespectsCapacity) {
  std::vector<int16_t> buffer(960, -1);
  for (int i = 0; i < 480; ++i) buffer[i] = static_cast<int16_t>(i + 1);
  EXPECT_EQ(convertChannelsInPlace(480, 1, 2, buffer.data(), buffer.size()), 480);
  for (int i = 0; i < 480; ++i) {
    ASSERT_EQ(buffer[2 * i], i + 1);
    ASSERT_EQ(buffer[2 * i + 1], i + 1);
  }
  for (int i = 0; i < 480; ++i) buffer[2 * i + 1] = static_cast<int16_t>(-(i + 1));
  EXPECT_EQ(convertChannelsInPlace(480, 2, 1, buffer.data(), buffer.size()), -480);
  for (int i = 0; i < 480; ++i) ASSERT_EQ(buffer[i], i + 1);  // the left channel
  for (int i = 480; i < 960; ++i) ASSERT_EQ(buffer[i], 0);

  // Two to three channels repeats channel 0 as the third.
  std::vector<int16_t> wide = {1, 2, 3, 4, 0, 0};
  EXPECT_EQ(convertChannelsInPlace(2, 2, 3, wide.data(), wide.size()), 2);
  EXPECT_EQ(wide, (std::vector<int16_t>{1, 2, 1, 3, 4, 3}));

  std::vector<int16_t> small = {1, 2, 3};
  EXPECT_EQ(convertChannelsInPlace(2, 1, 2, small.data(), small.size()), 0);
  EXPECT_EQ(small, (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(convertChannelsInPlace(2, 2, 2, small.data(), small.size()), 0);
  EXPECT_EQ(convertChannelsInPlace(2, 0, 2, small.data(), small.size()), 0);
}

TEST(MakeAudioFrameFromPcmTest, ResamplesConvertsAndRefusesPartialBlocks) {
  webrtc::PushResampler<int16_t> resampler;
  EXPECT_EQ(makeAudioFrameFromPcm(nullptr, 0, 0, 48000, 0, 2, 48000, &resampler)->num_channels_,
            0u);

  std::vector<int16_t> stereo(882, 1000);  // 10 ms at 44100 Hz
  auto frame =
      makeAudioFrameFromPcm(stereo.data(), stereo.size() + 1, 2, 44100, 4, 1, 48000, &resampler);
  EXPECT_EQ(frame->num_channels_, 1u);
  EXPECT_EQ(frame->samples_per_channel_, 480u);
  EXPECT_EQ(frame->sample_rate_hz_, 48000);
  EXPECT_EQ(frame->vad_activity_, webrtc::AudioFrame::kVadUnknown);
  EXPECT_EQ(frame->speech_type_, webrtc::AudioFrame::kNormalSpeech);

  std::vector<int16_t> mono(160, 500);
  frame = makeAudioFrameFromPcm(mono.data(), mono.size(), 1, 16000, 2, 2, 16000, &resampler);
  EXPECT_EQ(frame->num_channels_, 2u);
  ASSERT_EQ(frame->samples_per_channel_, 160u);
  EXPECT_EQ(frame->ReadSamples()[0], 500);
  EXPECT_EQ(frame->ReadSamples()[319], 500);

  // 441 stereo samples are 220 frames, not a 10 ms block: refused, 0 samples.
  frame = makeAudioFrameFromPcm(stereo.data(), 441, 2, 44100, 4, 2, 48000, &resampler);
  EXPECT_EQ(frame->samples_per_channel_, 0u);
  EXPECT_EQ(frame->num_channels_, 2u);
  // A destination block that does not fit the frame is refused too.
  std::vector<int16_t> big(960, 1);
  frame = makeAudioFrameFromPcm(big.data(), big.size(), 2, 48000, 4, 2, 384000, &resampler);
  EXPECT_EQ(frame->samples_per_channel_, 0u);
}

TEST(ResamplePcmTest, RefusedSetUpIsLoggedAndWritesNothing) {
  testing::LogCapture capture;
  webrtc::PushResampler<int16_t> resampler;
  std::vector<int16_t> source(480, 7);
  std::vector<int16_t> destination(160, -1);
  EXPECT_EQ(resamplePcmBuffer(3, 48000, 16000, source.data(), 160, &resampler, destination.data()),
            -1);
  EXPECT_EQ(destination[0], -1);
  EXPECT_EQ(resamplePcmBuffer(1, 48000, 16000, source.data(), 480, &resampler, destination.data()),
            160);

  webrtc::AudioFrame frame;
  frame.num_channels_ = 1;
  frame.sample_rate_hz_ = 16000;
  frame.samples_per_channel_ = 160;
  std::vector<int16_t> out(480, -1);
  EXPECT_EQ(resampleAudioFrame(frame, 48000, &resampler, out.data()), 480);
  EXPECT_EQ(out[100], 0);  // a muted frame reads as zeros
  EXPECT_NE(capture.text().find("InitializeIfNeeded (48000, 16000, 3) failed."), std::string::npos);
}

TEST(SilenceAudioFrameTest, ZeroesAndUnmutes) {
  webrtc::AudioFrame frame;
  frame.WritableSamples()[0] = 9;
  int16_t* samples = silenceAudioFrame(&frame);
  EXPECT_EQ(samples[0], 0);
  EXPECT_FALSE(frame.IsMuted());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
