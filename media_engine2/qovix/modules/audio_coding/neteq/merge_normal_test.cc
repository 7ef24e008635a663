#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/background_noise.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/decoder_database.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/expand.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/merge.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/normal.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/random_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/statistics_calculator.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/sync_buffer.h"

namespace webrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> Tone(int fs_hz, double frequency_hz, size_t length, double amplitude,
                          size_t offset = 0) {
  std::vector<int16_t> out(length);
  for (size_t i = 0; i < length; ++i) {
    out[i] = static_cast<int16_t>(
        std::lround(amplitude * std::sin(2 * kPi * frequency_hz * (i + offset) / fs_hz)));
  }
  return out;
}

// A played tone in the sync buffer, and the jitter buffer's DSP objects on
// it, as NetEq holds them at one rate.
class DspFixture {
 public:
  DspFixture(int fs_hz, size_t sync_length, size_t played)
      : fs_hz_(fs_hz),
        database_(nullptr, absl::nullopt),
        sync_buffer_(1, sync_length),
        background_noise_(1),
        expand_(&background_noise_, &sync_buffer_, &random_vector_, &stats_, fs_hz, 1),
        merge_(fs_hz, 1, &expand_, &sync_buffer_),
        normal_(fs_hz, &database_, background_noise_, &expand_) {
    const std::vector<int16_t> tone = Tone(fs_hz, 200, sync_length, 8000);
    sync_buffer_.Channel(0).OverwriteAt(tone.data(), tone.size(), 0);
    sync_buffer_.set_next_index(played);
    expand_.Reset();
  }

  // One concealment period appended to the sync buffer, as the expand
  // operation does.
  void ExpandOnce() {
    AudioMultiVector segment(1);
    ASSERT_EQ(0, expand_.Process(&segment));
    sync_buffer_.PushBack(segment);
  }

  int fs_hz_;
  DecoderDatabase database_;
  SyncBuffer sync_buffer_;
  BackgroundNoise background_noise_;
  RandomVector random_vector_;
  StatisticsCalculator stats_;
  Expand expand_;
  Merge merge_;
  Normal normal_;
};

TEST(NormalTest, RefusesEmptyAndPartialFrames) {
  DspFixture f(8000, 800, 800);
  AudioMultiVector output(1);
  const int16_t samples[3] = {1, 2, 3};
  EXPECT_EQ(0, f.normal_.Process(samples, 0, Modes::kModeNormal, &output));
  AudioMultiVector stereo(2);
  stereo.AssertSize(5);
  EXPECT_EQ(0, f.normal_.Process(samples, 3, Modes::kModeNormal, &stereo));
  EXPECT_EQ(0u, stereo.Size());
  // After normal playout the block passes unchanged.
  EXPECT_EQ(3, f.normal_.Process(samples, 3, Modes::kModeNormal, &output));
  ASSERT_EQ(3u, output.Size());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(samples[i], output[0][i]);
}

TEST(NormalTest, AfterAMutedConcealmentTheLevelComesBackWithinTheBlock) {
  DspFixture f(8000, 800, 800);
  for (int i = 0; i < 400 && !f.expand_.Muted(); ++i) f.ExpandOnce();
  ASSERT_TRUE(f.expand_.Muted());
  const std::vector<int16_t> input = Tone(8000, 200, 80, 16000);
  AudioMultiVector output(1);
  ASSERT_EQ(80, f.normal_.Process(input.data(), input.size(), Modes::kModeExpand, &output));
  ASSERT_EQ(80u, output.Size());
  // The start is faded in from the (silent) concealment ...
  EXPECT_LT(std::abs(output[0][2]), std::abs(input[2]) / 2 + 1);
  // ... and the end is back at (almost) full level.
  double input_level = 0;
  double output_level = 0;
  for (size_t i = 70; i < 80; ++i) {
    input_level += std::abs(input[i]);
    output_level += std::abs(output[0][i]);
  }
  EXPECT_GT(output_level, 0.9 * input_level);
  EXPECT_EQ(0, f.expand_.consecutive_expands());  // the period ended
}

TEST(NormalTest, AfterComfortNoiseOnlyTheFirst48SamplesAreBlendedAt48kHz) {
  DspFixture f(48000, 4800, 4800);
  ASSERT_EQ(DecoderDatabase::kOK,
            f.database_.RegisterPayload(13, AudioCodecFormat("CN", 48000, 1)));
  ASSERT_EQ(DecoderDatabase::kOK, f.database_.SetActiveCngDecoder(13));
  const std::vector<int16_t> input = Tone(48000, 440, 480, 10000);
  AudioMultiVector output(1);
  ASSERT_EQ(480, f.normal_.Process(input.data(), input.size(), Modes::kModeRfc3389Cng, &output));
  int differing = 0;
  for (size_t i = 0; i < 48; ++i) differing += output[0][i] != input[i];
  EXPECT_GT(differing, 10);
  for (size_t i = 48; i < 480; ++i) ASSERT_EQ(input[i], output[0][i]) << i;
}

TEST(MergeTest, MergeAfterConcealmentContinuesTheSignal) {
  DspFixture f(8000, 800, 800);
  f.ExpandOnce();
  f.ExpandOnce();
  const size_t future = f.sync_buffer_.FutureLength();
  ASSERT_GT(future, 0u);
  EXPECT_EQ(80u, f.merge_.RequiredFutureSamples());
  // The new audio continues the tone where the concealment started.
  const std::vector<int16_t> input = Tone(8000, 200, 80, 8000, 800);
  std::vector<int16_t> copy = input;
  AudioMultiVector output(1);
  const size_t added = f.merge_.Process(copy.data(), copy.size(), &output);
  EXPECT_EQ(output.Size(), added);
  // Never shorter than one block plus the overlap in total.
  EXPECT_GE(added + future, 80u + f.expand_.overlap_length());
  // The tail is the new audio at full level.
  ASSERT_GE(output.Size(), 10u);
  for (size_t i = 1; i <= 10; ++i) {
    EXPECT_NEAR(input[input.size() - i], output[0][output.Size() - i], 2) << i;
  }
}

TEST(MergeTest, LongUnplayedHistoryIsCutTo1260Samples) {
  DspFixture f(8000, 4000, 4000 - 1500);  // 1500 samples not yet played
  f.ExpandOnce();
  const std::vector<int16_t> input = Tone(8000, 200, 80, 8000);
  std::vector<int16_t> copy = input;
  AudioMultiVector output(1);
  const size_t added = f.merge_.Process(copy.data(), copy.size(), &output);
  EXPECT_EQ(output.Size(), added);
  // The unplayed part was cut to 1260 samples and rewritten in place.
  EXPECT_EQ(1260u, f.sync_buffer_.FutureLength());
}

TEST(MergeTest, EmptyInputGivesNoNewSamples) {
  DspFixture f(16000, 1600, 1600);
  f.ExpandOnce();
  AudioMultiVector output(1);
  int16_t nothing[1] = {0};
  const size_t added = f.merge_.Process(nothing, 0, &output);
  EXPECT_EQ(output.Size(), added);
}

}  // namespace
}  // namespace webrtc
