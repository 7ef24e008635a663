#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/api/audio_decoder.h"
#include "media_engine2/webrtc/api/audio_encoder.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace webrtc {
namespace {

// Appends `append` bytes per encode and reports `report`.
class FakeEncoder : public AudioEncoder {
 public:
  FakeEncoder(size_t append, size_t report) : append_(append), report_(report) {}
  int SampleRateHz() const override { return 48000; }
  size_t NumChannels() const override { return 2; }
  size_t BlocksInNextPacket() const override { return 2; }
  size_t MaxBlocksPerPacket() const override { return 6; }
  int TargetBitrate() const override { return 32000; }
  void ResetEncoder() override {}
  void OnUplinkBandwidth(int target_bps, absl::optional<int64_t> period_ms) override {
    bandwidths.push_back(target_bps);
    periods.push_back(period_ms);
  }
  std::vector<int> bandwidths;
  std::vector<absl::optional<int64_t>> periods;

 protected:
  AudioEncodeResult EncodeBody(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t>,
                               rtc::Buffer* encoded) override {
    encoded->SetSize(encoded->size() + append_);
    AudioEncodeResult result;
    result.encoded_bytes = report_;
    result.encoded_timestamp = rtp_timestamp;
    return result;
  }

 private:
  const size_t append_;
  const size_t report_;
};

class AudioCodecDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

std::vector<std::string>* g_traces = nullptr;
const unsigned char* AllEnabled(const char*) {
  static const unsigned char kOn = 1;
  return &kOn;
}
void Trace(char phase, const unsigned char*, const char* name, unsigned long long, int,
           const char**, const unsigned char*, const unsigned long long*, unsigned char) {
  g_traces->push_back(std::string(1, phase) + name);
}

TEST(AudioEncoderTest, EncodesOneTenMillisecondBlock) {
  FakeEncoder encoder(37, 37);
  std::vector<int16_t> block(960);
  rtc::Buffer encoded;
  std::vector<std::string> traces;
  g_traces = &traces;
  rtc::SetupTraceHooks(&AllEnabled, &Trace);
  const AudioEncodeResult result = encoder.Encode(4800, block, &encoded);
  rtc::SetupTraceHooks(nullptr, nullptr);
  g_traces = nullptr;
  EXPECT_EQ(result.encoded_bytes, 37u);
  EXPECT_EQ(result.encoded_timestamp, 4800u);
  EXPECT_EQ(encoded.size(), 37u);
  EXPECT_EQ(traces, (std::vector<std::string>{"BAudioEncoder::Encode", "EAudioEncoder::Encode"}));
}

TEST_F(AudioCodecDeathTest, WrongBlockSizeOrByteCountIsFatal) {
  FakeEncoder encoder(37, 37);
  std::vector<int16_t> short_block(959);
  std::vector<int16_t> long_block(1920);
  rtc::Buffer encoded;
  EXPECT_DEATH(encoder.Encode(0, short_block, &encoded), "\\(959 vs\\. 960\\)");
  EXPECT_DEATH(encoder.Encode(0, long_block, &encoded), "\\(1920 vs\\. 960\\)");
  FakeEncoder liar(37, 36);
  std::vector<int16_t> block(960);
  EXPECT_DEATH(liar.Encode(0, block, &encoded),
               "encoded->size\\(\\) - old_size == info\\.encoded_bytes \\(37 vs\\. 36\\)");
}

TEST(AudioEncoderTest, Defaults) {
  FakeEncoder encoder(0, 0);
  EXPECT_TRUE(encoder.SetFec(false));
  EXPECT_FALSE(encoder.SetFec(true));
  EXPECT_TRUE(encoder.SetDtx(false));
  EXPECT_FALSE(encoder.SetDtx(true));
  EXPECT_FALSE(encoder.DtxEnabled());
  EXPECT_FALSE(encoder.SetApplicationMode(AudioEncoder::Application::kSpeech));
  EXPECT_FALSE(encoder.EnableNetworkAdaptor("{}", nullptr));
  EXPECT_EQ(encoder.TimestampRateHz(), 48000);
  EXPECT_TRUE(encoder.ContainedEncoders().empty());
  const AudioNetworkAdaptorStats stats = encoder.NetworkAdaptorStats();
  EXPECT_FALSE(stats.bitrate_action_counter);
  EXPECT_FALSE(stats.uplink_packet_loss_fraction);
  encoder.OnTargetAudioBitrate(24000);
  ASSERT_EQ(encoder.bandwidths.size(), 1u);
  EXPECT_EQ(encoder.bandwidths[0], 24000);
  EXPECT_FALSE(encoder.periods[0]);
}

TEST(AudioEncodeResultTest, MovingEmptiesTheRedundantList) {
  AudioEncodeResult result;
  result.redundant.resize(2);
  AudioEncodeResult moved(std::move(result));
  EXPECT_EQ(moved.redundant.size(), 2u);
  EXPECT_TRUE(result.redundant.empty());  // NOLINT: checking the moved-from state
}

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

 protected:
  int DecodeBody(const uint8_t* encoded, size_t encoded_len, int, int16_t*,
                 SpeechType* speech_type) override {
    ++body_calls;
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

TEST(AudioCodecFormatTest, StereoAndBitrateParameters) {
  const AudioCodecFormat stereo("opus", 48000, 2);
  EXPECT_EQ(stereo.parameters, (AudioCodecFormat::Parameters{{"stereo", "1"}}));
  EXPECT_FALSE(stereo.bitrate);
  const AudioCodecFormat mono("opus", 48000, 1);
  EXPECT_TRUE(mono.parameters.empty());
  const AudioCodecFormat overwritten("opus", 48000, 2, {{"stereo", "0"}, {"useinbandfec", "1"}});
  EXPECT_EQ(overwritten.parameters.at("stereo"), "1");
  EXPECT_EQ(overwritten.parameters.at("useinbandfec"), "1");
  const AudioCodecFormat with_bitrate("opus", 48000, 2, 64000);
  EXPECT_EQ(with_bitrate.bitrate, 64000);
  EXPECT_EQ(with_bitrate.parameters,
            (AudioCodecFormat::Parameters{{"maxaveragebitrate", "64000"}, {"stereo", "1"}}));
  AudioCodecFormat copy = with_bitrate;
  EXPECT_EQ(copy.bitrate, 64000);
}

TEST(AudioCodecFormatTest, MatchesIgnoresNameCaseAndBitrateOnly) {
  const AudioCodecFormat base("opus", 48000, 2);
  EXPECT_TRUE(base.Matches(AudioCodecFormat("OPUS", 48000, 2)));
  EXPECT_FALSE(base.Matches(AudioCodecFormat("opus", 16000, 2)));
  EXPECT_FALSE(base.Matches(AudioCodecFormat("opus", 48000, 1)));
  EXPECT_FALSE(base.Matches(AudioCodecFormat("opus", 48000, 2, {{"stereo", "01"}, {"x", "1"}})));
  EXPECT_FALSE(AudioCodecFormat("opus", 48000, 1, {{"a", "1"}})
                   .Matches(AudioCodecFormat("opus", 48000, 1, {{"a", "01"}})));
  AudioCodecFormat with_bitrate("opus", 48000, 2, 32000);
  with_bitrate.parameters.erase("maxaveragebitrate");
  EXPECT_TRUE(base.Matches(with_bitrate));
}

TEST(AudioCodecFormatTest, ToString) {
  EXPECT_EQ(AudioCodecFormat("opus", 48000, 2).ToString(),
            "{name: opus, clockrate_hz: 48000, num_channels: 2, parameters: {stereo: 1}}");
  EXPECT_EQ(AudioCodecFormat("PCMU", 8000, 1).ToString(),
            "{name: PCMU, clockrate_hz: 8000, num_channels: 1, parameters: {}}");
  EXPECT_EQ(AudioCodecFormat("x", 1, 1, {{"a", "1"}, {"b", "2"}}).ToString(),
            "{name: x, clockrate_hz: 1, num_channels: 1, parameters: {a: 1, b: 2}}");
}

TEST(AudioCodecInfoRecordTest, Constructors) {
  const AudioCodecInfoRecord fixed(8000, 1, 64000);
  EXPECT_EQ(fixed.min_bitrate_bps, 64000);
  EXPECT_EQ(fixed.max_bitrate_bps, 64000);
  EXPECT_TRUE(fixed.allow_comfort_noise);
  EXPECT_FALSE(fixed.supports_network_adaption);
  const AudioCodecInfoRecord range(48000, 2, 32000, 6000, 510000);
  EXPECT_EQ(range.default_bitrate_bps, 32000);
  EXPECT_EQ(range.min_bitrate_bps, 6000);
  EXPECT_EQ(range.max_bitrate_bps, 510000);
}

TEST(RtpHeaderExtensionEntryTest, ToString) {
  RtpHeaderExtensionEntry entry("urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1);
  EXPECT_EQ(entry.ToString(), "{uri: urn:ietf:params:rtp-hdrext:ssrc-audio-level, id: 1}");
  entry.encrypt = true;
  EXPECT_EQ(entry.ToString(), "{uri: urn:ietf:params:rtp-hdrext:ssrc-audio-level, id: 1, encrypt}");
  // A URI too long for the 256-character text is cut, closing brace included.
  const RtpHeaderExtensionEntry long_entry(std::string(300, 'u'), 2);
  const std::string text = long_entry.ToString();
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text, "{uri: " + std::string(249, 'u'));
}

}  // namespace
}  // namespace webrtc
