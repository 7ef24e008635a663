#include "media_engine2/webrtc/api/audio_decoder.h"

#include <cstring>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

// Every payload lasts `duration` samples per channel; decoding writes that
// many samples per channel, or fails when the first byte is 0xEE.
class FakeDecoder : public AudioDecoder {
 public:
  explicit FakeDecoder(int duration) : duration_(duration) {}
  void ResetDecoder() override {}
  int PayloadDuration(const uint8_t*, size_t) const override { return duration_; }
  int SampleRateHz() const override { return 48000; }
  size_t ChannelCount() const override { return 2; }
  int body_calls = 0;
  size_t last_capacity = 0;

 protected:
  int DecodeBody(const uint8_t* encoded, size_t encoded_len, int, size_t max_decoded_samples,
                 int16_t*, SpeechType* speech_type) override {
    ++body_calls;
    last_capacity = max_decoded_samples;
    if (encoded_len > 0 && encoded[0] == 0xEE) return -1;
    *speech_type = kComfortNoise;
    return duration_ < 0 ? 10 : duration_ * 2;
  }

 private:
  const int duration_;
};

TEST(AudioDecoderTest, RefusesPayloadsThatWouldNotFit) {
  FakeDecoder decoder(960);
  std::vector<int16_t> out(1920);
  const uint8_t payload[4] = {1, 2, 3, 4};
  AudioDecoder::SpeechType type = AudioDecoder::kSpeech;
  EXPECT_EQ(decoder.Decode(payload, 4, 48000, 3839, out.data(), &type), -1);
  EXPECT_EQ(decoder.body_calls, 0);
  EXPECT_EQ(decoder.Decode(payload, 4, 48000, 3840, out.data(), &type), 1920);
  EXPECT_EQ(decoder.last_capacity, 1920u);  // the room in samples reaches the codec
  EXPECT_EQ(type, AudioDecoder::kComfortNoise);
  // Redundant payloads have no known duration by default: never refused.
  EXPECT_EQ(decoder.DecodeRedundant(payload, 4, 48000, 2, out.data(), &type), 1920);

  FakeDecoder unknown(-2);
  EXPECT_EQ(unknown.Decode(payload, 4, 48000, 0, out.data(), &type), 10);
}

TEST(AudioDecoderTest, DefaultParseGivesOneWholePayloadPart) {
  FakeDecoder decoder(960);
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  std::vector<AudioPayloadPart> parts =
      decoder.ParsePayload(rtc::Buffer(bytes.data(), bytes.size()), 48000);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].timestamp, 48000u);
  EXPECT_EQ(parts[0].order, 0);
  const rtc::Buffer* payload = parts[0].frame->PayloadBytes();
  ASSERT_NE(payload, nullptr);
  ASSERT_EQ(payload->size(), 100u);
  EXPECT_EQ(memcmp(payload->data(), bytes.data(), 100), 0);
  EXPECT_EQ(parts[0].frame->Duration(), 960u);
  EXPECT_FALSE(parts[0].frame->IsDtx());

  std::vector<int16_t> out(1920);
  const absl::optional<AudioPayloadFrame::DecodeResult> decoded = parts[0].frame->Decode(out);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->num_decoded_samples, 1920u);
  EXPECT_EQ(decoded->speech_type, AudioDecoder::kComfortNoise);
  std::vector<int16_t> too_small(100);
  EXPECT_FALSE(parts[0].frame->Decode(too_small));

  const uint8_t broken[1] = {0xEE};
  std::vector<AudioPayloadPart> bad = decoder.ParsePayload(rtc::Buffer(broken, 1), 0);
  EXPECT_FALSE(bad[0].frame->Decode(out));
  FakeDecoder unknown(-5);
  EXPECT_EQ(unknown.ParsePayload(rtc::Buffer(broken, 1), 0)[0].frame->Duration(), 0u);
}

TEST(AudioDecoderTest, DefaultsAndSpeechTypes) {
  FakeDecoder decoder(1);
  EXPECT_FALSE(decoder.HasConcealment());
  EXPECT_EQ(decoder.DecodeConcealment(3, nullptr), 0u);
  EXPECT_EQ(decoder.LastErrorCode(), 0);
  EXPECT_EQ(decoder.IncomingPacket(nullptr, 0, 1, 2, 3), 0);
  EXPECT_FALSE(decoder.PayloadHasFec(nullptr, 0));
  EXPECT_EQ(AudioDecoder::ConvertSpeechType(2), AudioDecoder::kComfortNoise);
  EXPECT_EQ(AudioDecoder::ConvertSpeechType(1), AudioDecoder::kSpeech);
  EXPECT_EQ(AudioDecoder::ConvertSpeechType(0), AudioDecoder::kSpeech);
  EXPECT_EQ(AudioDecoder::ConvertSpeechType(3), AudioDecoder::kSpeech);
}

}  // namespace
}  // namespace webrtc
