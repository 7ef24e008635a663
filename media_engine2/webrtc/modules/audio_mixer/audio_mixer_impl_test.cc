#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace webrtc {
namespace {

// Plays a constant level (ramped ones included) at whatever rate is asked.
class ConstantSource : public AudioMixer::Source {
 public:
  ConstantSource(int16_t level, int preferred_rate = 48000, size_t channels = 1)
      : level_(level), preferred_rate_(preferred_rate), channels_(channels) {}

  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* frame) override {
    ++calls_;
    const size_t n = static_cast<size_t>(sample_rate_hz / 100);
    std::vector<int16_t> samples(n * channels_, level_);
    frame->Fill(1234, samples.data(), n, sample_rate_hz, AudioFrame::kNormalSpeech,
                AudioFrame::kVadUnknown, channels_);
    frame->elapsed_time_ms_ = 77;
    if (info_ == AudioFrameInfo::kMuted) frame->SetMuted();
    return info_;
  }
  int Ssrc() const override { return 1; }
  int PreferredSampleRate() const override { return preferred_rate_; }

  void set_level(int16_t level) { level_ = level; }
  void set_info(AudioFrameInfo info) { info_ = info; }
  int calls() const { return calls_; }

 private:
  int16_t level_;
  int preferred_rate_;
  size_t channels_;
  AudioFrameInfo info_ = AudioFrameInfo::kNormal;
  int calls_ = 0;
};

rtc::scoped_refptr<AudioMixerImpl> MixerWithoutLimiter() {
  return AudioMixerImpl::Create(std::make_unique<DefaultOutputRateCalculator>(), false);
}

TEST(AudioMixerTest, WithoutSourcesTheMixIsAMuted48kFrame) {
  auto mixer = AudioMixerImpl::Create();
  AudioFrame frame;
  frame.elapsed_time_ms_ = 5;
  mixer->Mix(2, &frame);
  EXPECT_TRUE(frame.IsMuted());
  EXPECT_EQ(48000, frame.sample_rate_hz_);
  EXPECT_EQ(480u, frame.samples_per_channel_);
  EXPECT_EQ(2u, frame.num_channels_);
  EXPECT_EQ(-1, frame.elapsed_time_ms_);
}

TEST(AudioMixerTest, OutputRateFollowsTheHighestPreferredRate) {
  struct Case {
    std::vector<int> rates;
    int expected;
  };
  const Case cases[] = {
      {{}, 48000},      {{8000}, 8000},         {{16000}, 16000},        {{11025, 8000}, 16000},
      {{22050}, 32000}, {{44100, 8000}, 48000}, {{32000, 16000}, 32000}, {{96000}, 48000}};
  for (const auto& c : cases) {
    auto mixer = MixerWithoutLimiter();
    std::vector<std::unique_ptr<ConstantSource>> sources;
    for (int rate : c.rates) {
      sources.push_back(std::make_unique<ConstantSource>(100, rate));
      ASSERT_TRUE(mixer->AddSource(sources.back().get()));
    }
    AudioFrame frame;
    mixer->Mix(1, &frame);
    EXPECT_EQ(c.expected, frame.sample_rate_hz_);
    EXPECT_EQ(static_cast<size_t>(c.expected / 100), frame.samples_per_channel_);
  }
}

TEST(AudioMixerTest, AtMostThreeLoudestSourcesAreMixed) {
  auto mixer = MixerWithoutLimiter();
  ConstantSource a(400), b(300), c(200), quiet(100);
  for (auto* s : {&quiet, &a, &b, &c}) ASSERT_TRUE(mixer->AddSource(s));
  AudioFrame frame;
  mixer->Mix(1, &frame);  // fade-in round
  mixer->Mix(1, &frame);
  EXPECT_TRUE(mixer->GetAudioSourceMixabilityStatusForTest(&a));
  EXPECT_TRUE(mixer->GetAudioSourceMixabilityStatusForTest(&b));
  EXPECT_TRUE(mixer->GetAudioSourceMixabilityStatusForTest(&c));
  EXPECT_FALSE(mixer->GetAudioSourceMixabilityStatusForTest(&quiet));
  for (size_t i = 0; i < frame.samples_per_channel_; ++i) {
    ASSERT_EQ(900, frame.ReadSamples()[i]) << i;
  }

  // The left-out source becomes the loudest; never mixed before, it fades in.
  quiet.set_level(1000);
  mixer->Mix(1, &frame);
  EXPECT_TRUE(mixer->GetAudioSourceMixabilityStatusForTest(&quiet));
  EXPECT_FALSE(mixer->GetAudioSourceMixabilityStatusForTest(&c));
  EXPECT_EQ(400 + 300, frame.ReadSamples()[0]);  // quiet starts at gain 0
  const size_t last = frame.samples_per_channel_ - 1;
  EXPECT_EQ(400 + 300 + 1000 * static_cast<int>(last) / 480, frame.ReadSamples()[last]);

  // c was mixed before, so it returns at full gain without a ramp.
  c.set_level(5000);
  mixer->Mix(1, &frame);
  EXPECT_TRUE(mixer->GetAudioSourceMixabilityStatusForTest(&c));
  EXPECT_FALSE(mixer->GetAudioSourceMixabilityStatusForTest(&b));
  EXPECT_EQ(5000 + 1000 + 400, frame.ReadSamples()[0]);
}

TEST(AudioMixerTest, NewSourceFadesInOverItsFirstMixedFrame) {
  struct Case {
    size_t sources;  // one source goes straight to the output, more through the float mix
    bool limiter;
  };
  for (const Case& c : {Case{1, false}, Case{2, false}, Case{2, true}}) {
    SCOPED_TRACE(c.sources);
    auto mixer = AudioMixerImpl::Create(std::make_unique<DefaultOutputRateCalculator>(), c.limiter);
    ConstantSource loud(8000, 16000);
    ConstantSource muted(0, 16000);
    muted.set_info(AudioMixer::Source::AudioFrameInfo::kMuted);
    ASSERT_TRUE(mixer->AddSource(&loud));
    if (c.sources == 2) {
      ASSERT_TRUE(mixer->AddSource(&muted));
    }
    AudioFrame frame;
    mixer->Mix(1, &frame);
    ASSERT_EQ(160u, frame.samples_per_channel_);
    for (size_t i = 0; i < 160; ++i) {
      ASSERT_NEAR(8000.0 * static_cast<double>(i) / 160.0, frame.ReadSamples()[i], 1.0) << i;
    }
    mixer->Mix(1, &frame);
    for (size_t i = 0; i < 160; ++i) ASSERT_EQ(8000, frame.ReadSamples()[i]) << i;
    EXPECT_FALSE(mixer->GetAudioSourceMixabilityStatusForTest(&muted));
  }
}

TEST(AudioMixerTest, SaturationClampsWithoutLimiterAndIsLimitedWithIt) {
  for (bool limiter : {false, true}) {
    SCOPED_TRACE(limiter);
    auto mixer = AudioMixerImpl::Create(std::make_unique<DefaultOutputRateCalculator>(), limiter);
    ConstantSource a(17000), b(17000);  // 34000: above the knee of the limiter
    ASSERT_TRUE(mixer->AddSource(&a));
    ASSERT_TRUE(mixer->AddSource(&b));
    AudioFrame frame;
    for (int round = 0; round < 20; ++round) mixer->Mix(2, &frame);
    ASSERT_EQ(2u, frame.num_channels_);
    const int16_t* s = frame.ReadSamples();
    for (size_t i = 0; i < 2 * frame.samples_per_channel_; ++i) {
      if (limiter) {
        ASSERT_LT(s[i], 32767) << i;
        ASSERT_GT(s[i], 30000) << i;
      } else {
        ASSERT_EQ(32767, s[i]) << i;
      }
    }
  }
}

TEST(AudioMixerTest, FailingSourceIsSkippedAndRemovedSourceNoLongerAsked) {
  auto mixer = MixerWithoutLimiter();
  ConstantSource good(1000, 48000, 2), bad(2000), removed(3000);
  bad.set_info(AudioMixer::Source::AudioFrameInfo::kError);
  for (auto* s : {&good, &bad, &removed}) ASSERT_TRUE(mixer->AddSource(s));
  mixer->RemoveSource(&removed);
  ConstantSource never_added(1);
  mixer->RemoveSource(&never_added);
  AudioFrame frame;
  mixer->Mix(1, &frame);
  mixer->Mix(1, &frame);
  EXPECT_EQ(2, bad.calls());
  EXPECT_EQ(0, removed.calls());
  // The stereo source is down-mixed to the mono output.
  EXPECT_EQ(1u, frame.num_channels_);
  EXPECT_EQ(1000, frame.ReadSamples()[10]);
  // Two sources but one frame: the frame's timing is passed on.
  EXPECT_EQ(1234u, frame.timestamp_);
  EXPECT_EQ(77, frame.elapsed_time_ms_);
}

}  // namespace
}  // namespace webrtc
