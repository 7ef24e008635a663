#include "media_engine2/webrtc/modules/audio_coding/codecs/cng/audio_encoder_cng.h"

#include <memory>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"

namespace webrtc {
namespace {

// Answers from a script and records the lengths it was asked about.
class ScriptedVad : public Vad {
 public:
  explicit ScriptedVad(std::vector<Activity>* lengths_log_answers, std::vector<size_t>* lengths)
      : answers_(lengths_log_answers), lengths_(lengths) {}
  Activity VoiceActivity(const int16_t*, size_t num_samples, int) override {
    lengths_->push_back(num_samples);
    if (answers_->empty()) return kPassive;
    const Activity answer = answers_->front();
    answers_->erase(answers_->begin());
    return answer;
  }
  void Reset() override {}

 private:
  std::vector<Activity>* answers_;
  std::vector<size_t>* lengths_;
};

AudioEncoderCng::Config PcmuConfig(int frame_size_ms) {
  AudioEncoderPcm::Config pcm;
  pcm.frame_size_ms = frame_size_ms;
  AudioEncoderCng::Config config;
  config.speech_encoder = AudioEncoderPcmU::Make(pcm);
  return config;
}

class AudioEncoderCngTest : public ::testing::Test {
 protected:
  std::unique_ptr<AudioEncoderCng> Make(int frame_size_ms, int sid_interval_ms = 100) {
    AudioEncoderCng::Config config = PcmuConfig(frame_size_ms);
    config.sid_frame_interval_ms = sid_interval_ms;
    config.vad.reset(new ScriptedVad(&answers_, &vad_lengths_));
    return AudioEncoderCng::Make(std::move(config));
  }

  // Feeds 10 ms blocks until a packet comes out.
  AudioEncodeResult NextPacket(AudioEncoderCng* encoder, rtc::Buffer* out) {
    // Low noise: a constant block would give an unstable analysis.
    std::vector<int16_t> block(80);
    for (;;) {
      for (int16_t& s : block) {
        seed_ = seed_ * 1103515245u + 12345u;
        s = static_cast<int16_t>(static_cast<int>((seed_ >> 16) % 201) - 100);
      }
      AudioEncodeResult info = encoder->Encode(timestamp_, block, out);
      timestamp_ += 80;
      if (info.encoded_bytes > 0 || info.send_even_if_empty) return info;
    }
  }

  std::vector<Vad::Activity> answers_;
  std::vector<size_t> vad_lengths_;
  uint32_t timestamp_ = 0;
  uint32_t seed_ = 1;
};

TEST_F(AudioEncoderCngTest, LongSilenceGivesASidEveryFivePackets) {
  auto encoder = Make(20);
  ASSERT_TRUE(encoder);
  std::vector<size_t> sizes;
  for (int i = 0; i < 11; ++i) {
    rtc::Buffer out;
    const AudioEncodeResult info = NextPacket(encoder.get(), &out);
    EXPECT_EQ(13, info.payload_type);
    EXPECT_FALSE(info.speech);
    EXPECT_TRUE(info.send_even_if_empty);
    EXPECT_EQ(static_cast<uint32_t>(i * 160), info.encoded_timestamp);
    sizes.push_back(info.encoded_bytes);
  }
  EXPECT_EQ((std::vector<size_t>{9, 0, 0, 0, 0, 9, 0, 0, 0, 0, 9}), sizes);
}

TEST_F(AudioEncoderCngTest, SpeechGoesToTheSpeechEncoderAndForcesTheNextSid) {
  auto encoder = Make(20);
  answers_ = {Vad::kActive, Vad::kPassive, Vad::kActive, Vad::kPassive};
  rtc::Buffer out;
  AudioEncodeResult info = NextPacket(encoder.get(), &out);
  EXPECT_EQ(160u, info.encoded_bytes);
  EXPECT_EQ(0, info.payload_type);
  EXPECT_TRUE(info.speech);
  info = NextPacket(encoder.get(), &out);
  EXPECT_EQ(9u, info.encoded_bytes);
  info = NextPacket(encoder.get(), &out);
  EXPECT_TRUE(info.speech);
  // A SID straight after speech although the interval has not passed.
  info = NextPacket(encoder.get(), &out);
  EXPECT_EQ(9u, info.encoded_bytes);
}

TEST_F(AudioEncoderCngTest, VadSplitsLongPackets) {
  struct Case {
    int frame_ms;
    std::vector<Vad::Activity> answers;
    std::vector<size_t> lengths;
  };
  const Case cases[] = {
      {10, {}, {80}},
      {30, {}, {240}},
      {40, {}, {160, 160}},
      {60, {}, {240, 240}},
      // The second part is analysed only when the first is silent.
      {60, {Vad::kActive}, {240}},
  };
  for (const Case& c : cases) {
    vad_lengths_.clear();
    answers_ = c.answers;
    auto encoder = Make(c.frame_ms);
    ASSERT_TRUE(encoder);
    rtc::Buffer out;
    NextPacket(encoder.get(), &out);
    EXPECT_EQ(c.lengths, vad_lengths_) << c.frame_ms << " ms";
  }
}

TEST_F(AudioEncoderCngTest, VadErrorSendsSpeech) {
  auto encoder = Make(20);
  answers_ = {Vad::kError};
  rtc::Buffer out;
  const AudioEncodeResult info = NextPacket(encoder.get(), &out);
  EXPECT_TRUE(info.speech);
  EXPECT_EQ(160u, info.encoded_bytes);
}

TEST(AudioEncoderCngConfigTest, InvalidConfigurationsGiveNoEncoder) {
  AudioEncoderCng::Config no_encoder;
  EXPECT_FALSE(AudioEncoderCng::Make(std::move(no_encoder)));

  AudioEncoderCng::Config short_interval = PcmuConfig(60);
  short_interval.sid_frame_interval_ms = 50;
  EXPECT_FALSE(AudioEncoderCng::Make(std::move(short_interval)));

  AudioEncoderPcm::Config stereo;
  stereo.num_channels = 2;
  AudioEncoderCng::Config stereo_config;
  stereo_config.speech_encoder = AudioEncoderPcmU::Make(stereo);
  EXPECT_FALSE(AudioEncoderCng::Make(std::move(stereo_config)));

  AudioEncoderCng::Config coefficients = PcmuConfig(20);
  coefficients.num_cng_coefficients = 13;
  EXPECT_FALSE(AudioEncoderCng::Make(std::move(coefficients)));

  AudioEncoderCng::Config good = PcmuConfig(60);
  EXPECT_TRUE(AudioEncoderCng::Make(std::move(good)));
}

}  // namespace
}  // namespace webrtc
