#include "media_engine2/webrtc/modules/audio_coding/codecs/red/audio_encoder_copy_red.h"

#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

// A 10 ms, 8 kHz mono encoder that emits a planned number of bytes per
// call, each byte holding the call's index.
class ScriptedEncoder : public AudioEncoder {
 public:
  explicit ScriptedEncoder(std::vector<size_t> sizes) : sizes_(std::move(sizes)) {}
  int SampleRateHz() const override { return 8000; }
  size_t NumChannels() const override { return 1; }
  size_t BlocksInNextPacket() const override { return 1; }
  size_t MaxBlocksPerPacket() const override { return 1; }
  int TargetBitrate() const override { return 12345; }
  void ResetEncoder() override { ++resets; }
  bool SetFec(bool enable) override {
    fec = enable;
    return true;
  }
  void OnUplinkBandwidth(int target_bps, absl::optional<int64_t>) override {
    bandwidth = target_bps;
  }
  void OnUplinkPacketLoss(float fraction) override { loss = fraction; }

  int resets = 0;
  bool fec = false;
  int bandwidth = 0;
  float loss = 0;

 protected:
  AudioEncodeResult EncodeBody(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t>,
                               rtc::Buffer* encoded) override {
    AudioEncodeResult info;
    const size_t size = call_ < sizes_.size() ? sizes_[call_] : 0;
    std::vector<uint8_t> bytes(size, static_cast<uint8_t>(call_));
    encoded->AppendData(bytes.data(), bytes.size());
    info.encoded_bytes = size;
    info.encoded_timestamp = rtp_timestamp;
    info.payload_type = 96;
    info.encoder_type = 1;
    ++call_;
    return info;
  }

 private:
  std::vector<size_t> sizes_;
  size_t call_ = 0;
};

struct RedFixture {
  explicit RedFixture(std::vector<size_t> sizes) {
    AudioEncoderCopyRed::Config config;
    config.payload_type = 127;
    auto speech = std::make_unique<ScriptedEncoder>(std::move(sizes));
    speech_encoder = speech.get();
    config.speech_encoder = std::move(speech);
    red = std::make_unique<AudioEncoderCopyRed>(std::move(config));
  }
  AudioEncodeResult Encode(uint32_t timestamp, rtc::Buffer* out) {
    out->Clear();
    return red->Encode(timestamp, block, out);
  }

  const std::vector<int16_t> block = std::vector<int16_t>(80, 0);
  ScriptedEncoder* speech_encoder;
  std::unique_ptr<AudioEncoderCopyRed> red;
};

TEST(AudioEncoderCopyRedTest, CarriesThePreviousFrameAfterTheCurrentOne) {
  RedFixture fixture({40, 38, 0, 20});
  rtc::Buffer out;

  AudioEncodeResult first = fixture.Encode(100, &out);
  EXPECT_EQ(first.encoded_bytes, 40u);
  EXPECT_EQ(out.size(), 40u);
  EXPECT_EQ(first.payload_type, 127);
  ASSERT_EQ(first.redundant.size(), 1u);
  EXPECT_EQ(first.redundant[0].encoded_bytes, 40u);
  EXPECT_EQ(first.redundant[0].payload_type, 96);

  AudioEncodeResult second = fixture.Encode(180, &out);
  EXPECT_EQ(second.encoded_bytes, 78u);
  ASSERT_EQ(out.size(), 78u);
  EXPECT_EQ(out.data()[0], 1);   // the current frame first
  EXPECT_EQ(out.data()[38], 0);  // then the previous one
  ASSERT_EQ(second.redundant.size(), 2u);
  EXPECT_EQ(second.redundant[0].encoded_bytes, 38u);
  EXPECT_EQ(second.redundant[0].encoded_timestamp, 180u);
  EXPECT_EQ(second.redundant[1].encoded_bytes, 40u);
  EXPECT_EQ(second.redundant[1].encoded_timestamp, 100u);
  EXPECT_EQ(second.encoded_timestamp, 180u);
  EXPECT_EQ(second.encoder_type, 1);

  // Still buffering: nothing, under the RED type; the stored frame stays.
  AudioEncodeResult empty = fixture.Encode(260, &out);
  EXPECT_EQ(empty.encoded_bytes, 0u);
  EXPECT_EQ(empty.payload_type, 127);
  EXPECT_TRUE(empty.redundant.empty());

  AudioEncodeResult fourth = fixture.Encode(340, &out);
  ASSERT_EQ(fourth.redundant.size(), 2u);
  EXPECT_EQ(fourth.redundant[1].encoded_bytes, 38u);
  EXPECT_EQ(fourth.encoded_bytes, 58u);
}

TEST(AudioEncoderCopyRedTest, ResetForgetsTheStoredFrame) {
  RedFixture fixture({40, 38});
  rtc::Buffer out;
  fixture.Encode(0, &out);
  fixture.red->ResetEncoder();
  EXPECT_EQ(fixture.speech_encoder->resets, 1);
  AudioEncodeResult after = fixture.Encode(80, &out);
  EXPECT_EQ(after.encoded_bytes, 38u);
  EXPECT_EQ(after.redundant.size(), 1u);
}

TEST(AudioEncoderCopyRedTest, ForwardsToTheSpeechEncoder) {
  RedFixture fixture({});
  AudioEncoderCopyRed& red = *fixture.red;
  EXPECT_EQ(red.SampleRateHz(), 8000);
  EXPECT_EQ(red.TargetBitrate(), 12345);
  EXPECT_TRUE(red.SetFec(true));
  EXPECT_TRUE(fixture.speech_encoder->fec);
  red.OnTargetAudioBitrate(32000);
  EXPECT_EQ(fixture.speech_encoder->bandwidth, 32000);
  red.OnUplinkPacketLoss(0.25f);
  EXPECT_FLOAT_EQ(fixture.speech_encoder->loss, 0.25f);
  red.SetTargetBitrate(1);  // ignored
  EXPECT_EQ(fixture.speech_encoder->bandwidth, 32000);
  EXPECT_FALSE(red.DtxEnabled());
  ASSERT_EQ(red.ContainedEncoders().size(), 1u);
  EXPECT_EQ(red.ContainedEncoders()[0].get(), fixture.speech_encoder);
}

TEST(AudioEncoderCopyRedDeathTest, NeedsASpeechEncoderAndNoNesting) {
  EXPECT_DEATH(AudioEncoderCopyRed red{AudioEncoderCopyRed::Config()},
               "Speech encoder not provided");
  RedFixture inner({10, 10});
  AudioEncoderCopyRed::Config config;
  config.speech_encoder = std::move(inner.red);
  AudioEncoderCopyRed outer(std::move(config));
  const std::vector<int16_t> block(80, 0);
  rtc::Buffer out;
  EXPECT_DEATH(outer.Encode(0, block, &out), "Cannot use nested redundant encoders");
}

}  // namespace
}  // namespace webrtc
